/*
 * Turns the raw text of a route capture into checked UTF-8 and, when that check fails, words the
 * error as a plain-text 400 reply.
 */
#include "web/handler.hpp"

#include "base/utf8.hpp"
#include "web/url.hpp"

namespace web {

base::Result<std::string> decode_capture(std::string_view name, std::string_view raw) {
  std::string decoded = percent_decode(raw);
  if (!base::valid_utf8(decoded)) {
    return base::Error("Invalid UTF-8 in `" + std::string(name) + "`");
  }
  return decoded;
}

Response capture_rejection(const base::Error& error) {
  return make_reply(400, kTextPlainUtf8, "Invalid URL: " + error.one_line());
}

}  // namespace web
