#pragma once
// Upload tokens: a signed, stateless permission to upload one file under one upload key
// into one zone until a given second.
//
// Token: "kivora" ":" signature ":" Base64url-with-padding(policy JSON). The policy
// JSON as the issuer writes it is {"expire_at":N,"zone_id":"Z","scope":"kivora"}; the
// signature is the first 32 upper-case hexadecimal digits of the SHA-256 of
// policy-text ":" upload-key ":" app-secret, over the policy text exactly as carried.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::file_storage::local_store {

inline constexpr std::string_view kTokenPrefix = "kivora";
inline constexpr std::string_view kTokenScope = "kivora";
// How long an issued token is accepted: a client asks for one right before each upload,
// and an upload body is at most 2 MiB.
inline constexpr int64_t kTokenLifetimeSeconds = 10 * 60;

struct TokenPolicy {
  int64_t expire_at = 0;  // the last Unix second (UTC) at which the token is accepted
  std::string zone_id;
  std::string scope;

  // The issuer's compact JSON text, members in the order above.
  std::string json_text() const;
  bool operator==(const TokenPolicy&) const = default;
};

// The 32-character signature of `policy_text` for `key` under `secret`.
std::string sign_policy(std::string_view policy_text, std::string_view key,
                        std::string_view secret);

// A token for `policy` and `key` under `secret`.
std::string make_upload_token(const TokenPolicy& policy, std::string_view key,
                              std::string_view secret);

// RFC 4648 Base64 with the URL-safe alphabet and "=" padding.
std::string base64url_encode(std::string_view bytes);
// Decodes only the canonical form base64url_encode writes: the length a multiple of 4,
// exactly the padding the encoder writes, and zero bits after the data in the last
// character. Anything else fails with a reason.
base::Result<std::string> base64url_decode_strict(std::string_view text);

struct UploadTokenBundle {
  // Verifies `token` against `key` under the app secret at the Unix second `now`, and
  // returns the policy it carries. Refusals, checked in this order: "invalid upload
  // token" (not three ":"-separated parts), "decode upload token failed: <reason>",
  // "parse upload token failed: <reason>", "invalid token signature", "token expired".
  // The caller still binds the policy's zone and scope to its request.
  static base::Result<TokenPolicy> restore(std::string_view key, std::string_view token,
                                           std::string_view secret, int64_t now);
  // The same with the configured app secret and the clock.
  static base::Result<TokenPolicy> restore(std::string_view key, std::string_view token);
};

// The current Unix second (UTC).
int64_t unix_now();

}  // namespace roro_vor::file_storage::local_store
