/*
 * Checks the token format, the refusals of restore and the strictness of the Base64 decoder. A
 * fixed policy, key and secret feed the tests, and the time is passed in as a number, so results
 * don't depend on the clock or the configuration. Refusals are compared by their full one-line
 * error text, which also pins the order in which restore makes its checks; rewording an error or
 * moving a check therefore shows up here.
 */
#include "note-app/storage/token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace roro_vor::file_storage::local_store {
namespace {

constexpr std::string_view kSecret = "s3cret";
// The code under test only hashes the key, so its shape has no effect on the results.
constexpr std::string_view kKey = "2024/0102/AbCdEfGhIjKlMnOp";
constexpr int64_t kExpire = 1700000000;

TokenPolicy policy() { return TokenPolicy{kExpire, "zoneAAAAAAAAAAAA", "kivora"}; }

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(UploadToken, IssuedFormAndSizes) {
  TokenPolicy p = policy();
  EXPECT_EQ(p.json_text(), R"({"expire_at":1700000000,"zone_id":"zoneAAAAAAAAAAAA","scope":"kivora"})");
  EXPECT_EQ(p.json_text().size(), 70u);
  std::string token = make_upload_token(p, kKey, kSecret);
  // 6 for the prefix, 32 for the signature, 96 for the 70 encoded bytes and 2 colons.
  EXPECT_EQ(token.size(), 136u);
  EXPECT_TRUE(token.starts_with("kivora:"));
  // `now` equals the expiry, the latest second at which restore still accepts.
  auto back = UploadTokenBundle::restore(kKey, token, kSecret, kExpire);
  ASSERT_TRUE(back.ok()) << back.error().one_line();
  EXPECT_EQ(*back, p);
}

TEST(UploadToken, RestoreRefusals) {
  const std::string good = make_upload_token(policy(), kKey, kSecret);
  const std::string text = policy().json_text();
  const std::string sig = sign_policy(text, kKey, kSecret);
  // Signs whatever text it is given, so a policy in an unusual form can still carry a matching
  // signature.
  auto token_of = [&](const std::string& policy_text) {
    return "kivora:" + sign_policy(policy_text, kKey, kSecret) + ":" + base64url_encode(policy_text);
  };
  // Base64 without its padding: a 70-byte policy has two "=" at the end.
  std::string unpadded = base64url_encode(text);
  // Were there no padding to drop, the "dropped padding" case would hold an intact token. Here 96
  // characters become 94, no multiple of 4.
  ASSERT_TRUE(unpadded.ends_with("="));
  while (unpadded.ends_with("=")) unpadded.pop_back();
  struct Case {
    std::string name;
    std::string key;
    std::string token;
    int64_t now;
    std::string error;  // "" when accepted
  };
  // Each token differs from a good one in one respect. Cases that fail in decoding may reuse
  // `sig`, since the signature is compared later. The two re-ordered cases belong together: the
  // same values in another order fail under the old signature but pass when signed as sent, with
  // the unknown member "x" ignored. "abc+" has four characters so that it passes the length check
  // and reaches the symbol check.
  const std::vector<Case> cases = {
      {"accepted in its expiry second", std::string(kKey), good, kExpire, ""},
      {"refused a second later", std::string(kKey), good, kExpire + 1, "token expired"},
      {"another prefix passes", std::string(kKey), "other" + good.substr(6), kExpire, ""},
      {"another key", "2024/0102/ZZZZZZZZZZZZZZZZ", good, kExpire, "invalid token signature"},
      {"lower-case signature", std::string(kKey), "kivora:" + lower(sig) + ":" + base64url_encode(text),
       kExpire, "invalid token signature"},
      {"re-ordered members, re-signed body of the issuer",
       std::string(kKey),
       "kivora:" + sig + ":" +
           base64url_encode(R"({"zone_id":"zoneAAAAAAAAAAAA","expire_at":1700000000,"scope":"kivora"})"),
       kExpire, "invalid token signature"},
      {"re-ordered members signed as sent are read",
       std::string(kKey),
       token_of(R"({"scope":"kivora","zone_id":"zoneAAAAAAAAAAAA","expire_at":1700000000,"x":1})"),
       kExpire, ""},
      {"dropped padding", std::string(kKey), "kivora:" + sig + ":" + unpadded, kExpire,
       "decode upload token failed: invalid length"},
      {"two parts", std::string(kKey), "kivora:" + sig, kExpire, "invalid upload token"},
      {"four parts", std::string(kKey), good + ":x", kExpire, "invalid upload token"},
      {"standard alphabet", std::string(kKey), "kivora:" + sig + ":abc+", kExpire,
       "decode upload token failed: invalid symbol at offset 3"},
      {"not a policy", std::string(kKey), token_of("[1,2]"), kExpire,
       "parse upload token failed: upload policy is not a JSON object"},
      {"member twice", std::string(kKey),
       token_of(R"({"expire_at":1,"zone_id":"z","scope":"kivora","scope":"x"})"), kExpire,
       "parse upload token failed: duplicate member in upload policy"},
      {"missing member", std::string(kKey), token_of(R"({"expire_at":1,"zone_id":"z"})"), kExpire,
       "parse upload token failed: missing field `scope`"},
      {"wrong type", std::string(kKey),
       token_of(R"({"expire_at":"1","zone_id":"z","scope":"kivora"})"), kExpire,
       "parse upload token failed: invalid type of field `expire_at`"},
      {"fraction", std::string(kKey),
       token_of(R"({"expire_at":1.5,"zone_id":"z","scope":"kivora"})"), kExpire,
       "parse upload token failed: invalid type of field `expire_at`"},
  };
  for (const Case& c : cases) {
    auto got = UploadTokenBundle::restore(c.key, c.token, kSecret, c.now);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() isn't called
      // on a success.
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().one_line();
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error and must not run on an
      // accepted token.
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().one_line(), c.error) << c.name;
    }
  }
  EXPECT_FALSE(UploadTokenBundle::restore(kKey, good, "another secret", kExpire).ok());
}

TEST(UploadToken, Base64IsStrict) {
  // Lengths 0 to 6 cover each padding count, none, one and two, as well as empty input.
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xfb\xff"}) {
    std::string text = base64url_encode(bytes);
    auto back = base64url_decode_strict(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, bytes);
  }
  // The bits 11111011 11111111 split into 62, 63 and 60 (the last filled up with two zero bits),
  // giving '-', '_' and '8'. This input reaches both characters in which the URL-safe alphabet
  // differs from the standard one.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8=");
  struct Bad {
    std::string text;
    std::string reason;
  };
  // In "Zg==Zg==" only the final "==" counts as padding, so the earlier one is a bad symbol at
  // offset 2. "Z===" likewise leaves "Z=" as data. "Zm9=" fails because '9' is 61, whose low two
  // bits are 01, not zero.
  for (const Bad& b : std::vector<Bad>{{"Zm9", "invalid length"},
                                       {"Zm9=v", "invalid length"},
                                       {"Zg==Zg==", "invalid symbol at offset 2"},
                                       {"Zh==", "invalid last symbol"},
                                       {"Zm9=", "invalid last symbol"},
                                       {"Z===", "invalid symbol at offset 1"},
                                       {"Zm 9", "invalid symbol at offset 2"}}) {
    auto got = base64url_decode_strict(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().one_line(), b.reason) << b.text;
  }
}

TEST(UploadToken, TwoTokensOfOneSecondDiffer) {
  // The policy text is identical on both sides, so the difference comes from the key alone: a
  // signature made for one key doesn't serve another.
  EXPECT_NE(sign_policy(policy().json_text(), "2024/0102/a", kSecret),
            sign_policy(policy().json_text(), "2024/0102/b", kSecret));
}

}  // namespace
}  // namespace roro_vor::file_storage::local_store
