/*
 * Issues and checks upload tokens. Issuing turns a policy into JSON text, signs that text together
 * with the upload key and the secret, and joins prefix, signature and encoded text with colons.
 * Restoring runs the other way: split, decode, parse, recompute the signature over the decoded
 * text, then compare the expiry. Because the signature covers the bytes as carried, the parsed
 * policy is never written out again for the check. No state is kept between calls; the shorter
 * restore only adds the configured secret and the clock.
 */
#include "note-app/storage/token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/configs.hpp"

namespace roro_vor::file_storage::local_store {

namespace {

constexpr std::string_view kTarget = "roro_vor::file_storage::local_store";
// A character's position is its 6-bit value ('A' 0, 'a' 26, '0' 52, '-' 62, '_' 63), so the order
// must match the standard alphabet used in base64url_decode_strict.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for anything outside the alphabet, "=" included, which is how padding in the wrong
// place gets refused.
int value_of(char c) {
  size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The policy members, each exactly once; a member given twice is refused (the JSON
// reader alone would keep the last one).
base::Result<TokenPolicy> parse_policy(std::string_view text) {
  std::set<std::string> seen;
  bool duplicate = false;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event,
                                             nlohmann::json& parsed) {
    // Depth 1 means the members of the outermost object; a name repeated inside a nested value
    // doesn't count as a duplicate.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // Returning true keeps the parsed value; false would drop it from the result.
    return true;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end(), cb);
  } catch (const nlohmann::json::exception& e) {
    return base::Error(e.what());
  }
  if (duplicate) return base::Error("duplicate member in upload policy");
  if (!j.is_object()) return base::Error("upload policy is not a JSON object");
  TokenPolicy policy;
  // The pointer handed back points into `j`, so it is good only while `j` lives; the values are
  // copied into `policy` below.
  auto member = [&](const char* name) -> base::Result<const nlohmann::json*> {
    auto it = j.find(name);
    if (it == j.end()) return base::Error(std::string("missing field `") + name + "`");
    return &*it;
  };
  const nlohmann::json* expire = KIV_TRY(member("expire_at"));
  if (!expire->is_number_integer()) return base::Error("invalid type of field `expire_at`");
  // Non-negative numbers are held as unsigned 64-bit, so one above INT64_MAX would turn negative
  // in the conversion below. Negative numbers already fit.
  if (expire->is_number_unsigned() &&
      expire->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return base::Error("field `expire_at` out of range");
  }
  policy.expire_at = expire->get<int64_t>();
  const nlohmann::json* zone = KIV_TRY(member("zone_id"));
  if (!zone->is_string()) return base::Error("invalid type of field `zone_id`");
  policy.zone_id = zone->get<std::string>();
  const nlohmann::json* scope = KIV_TRY(member("scope"));
  if (!scope->is_string()) return base::Error("invalid type of field `scope`");
  policy.scope = scope->get<std::string>();
  return policy;
}

}  // namespace

// dump throws on text that isn't valid UTF-8, so both strings must be valid UTF-8.
std::string TokenPolicy::json_text() const {
  // Written by hand so the member order is the issuer's, whatever the JSON library's
  // object order is; the strings go through the library for their escaping.
  return "{\"expire_at\":" + std::to_string(expire_at) +
         ",\"zone_id\":" + nlohmann::json(zone_id).dump() +
         ",\"scope\":" + nlohmann::json(scope).dump() + "}";
}

std::string sign_policy(std::string_view policy_text, std::string_view key,
                        std::string_view secret) {
  std::string body;
  body.reserve(policy_text.size() + key.size() + secret.size() + 2);
  body.append(policy_text).append(":").append(key).append(":").append(secret);
  // Keeps half of the 64 hexadecimal digits of a SHA-256; restore compares against exactly this
  // length.
  return base::utils::sha256(body).substr(0, 32);
}

std::string make_upload_token(const TokenPolicy& policy, std::string_view key,
                              std::string_view secret) {
  // Built once, so that the bytes signed and the bytes encoded are the same.
  std::string text = policy.json_text();
  return std::string(kTokenPrefix) + ":" + sign_policy(text, key, secret) + ":" +
         base64url_encode(text);
}

std::string base64url_encode(std::string_view bytes) {
  // Four characters for every three bytes begun: 70 bytes give 4 * 24 = 96. EVP_EncodeBlock also
  // writes a terminating NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

base::Result<std::string> base64url_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return base::Error("invalid length");
  size_t padding = 0;
  // Counts at most two "="; a third stays in `data` and fails as a symbol. The size test keeps an
  // empty text from being indexed.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string_view data = text.substr(0, text.size() - padding);
  // EVP_DecodeBlock knows only the standard alphabet, so the symbols are translated in this copy
  // while the "=" stay in place.
  std::string standard(text);
  for (size_t i = 0; i < data.size(); ++i) {
    int v = value_of(data[i]);
    if (v < 0) return base::Error("invalid symbol at offset " + std::to_string(i));
    standard[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[v];
  }
  if (!data.empty()) {
    // The bits of the last character beyond the data: 4 with two "=", 2 with one.
    int last = value_of(data.back());
    // "Zg==" passes because 'g' is 32 and 32 & 15 is 0; "Zh==" fails because 33 & 15 is 1. Without
    // this check, several texts would decode to the same bytes.
    int spare_mask = padding == 2 ? 0x0F : padding == 1 ? 0x03 : 0;
    if ((last & spare_mask) != 0) return base::Error("invalid last symbol");
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(standard.data()),
                          static_cast<int>(standard.size()));
  // Must come before the cast below, where -1 would become a huge size.
  if (n < 0) return base::Error("invalid padding");
  // EVP_DecodeBlock counts padding as zero bytes: "Zg==" reports 3, and taking off 2 leaves the
  // single real byte.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

base::Result<TokenPolicy> UploadTokenBundle::restore(std::string_view key, std::string_view token,
                                                     std::string_view secret, int64_t now) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = token.find(':', start);
    // After the last colon `at` is npos, and the rest of the token becomes the final part; an
    // empty token yields one empty part.
    parts.push_back(token.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() != 3) return base::Error("invalid upload token");
  auto text = base64url_decode_strict(parts[2]);
  if (!text.ok()) return std::move(text).error().context("decode upload token failed");
  auto policy = parse_policy(*text);
  if (!policy.ok()) return std::move(policy).error().context("parse upload token failed");
  const std::string expected = sign_policy(*text, key, secret);
  // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. Its running time doesn't depend on where the two differ.
  if (parts[1].size() != expected.size() ||
      CRYPTO_memcmp(parts[1].data(), expected.data(), expected.size()) != 0) {
    KIV_DEBUG(kTarget, "upload token signature mismatch: {}", parts[1]);
    return base::Error("invalid token signature");
  }
  // Strictly greater, so the second expire_at itself is still accepted.
  if (now > policy->expire_at) return base::Error("token expired");
  return policy;
}

base::Result<TokenPolicy> UploadTokenBundle::restore(std::string_view key,
                                                     std::string_view token) {
  const auto& config = CONFIG();
  if (!config.ok()) return config.error();
  return restore(key, token, config->app_secret, unix_now());
}

int64_t unix_now() {
  using namespace std::chrono;
  // The cast drops the fraction, so a token stays valid until its last second has fully passed.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace roro_vor::file_storage::local_store
