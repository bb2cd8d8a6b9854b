#include "tpls/response.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace tpls::response {

namespace {

constexpr std::string_view kTarget = "tpls::response";

// The 404 reply of a page or file handler. The page itself ("error/404.html" of the
// shared site template set) comes with the template service; until a set is there the
// reply names the missing set, as it does whenever no set is held.
web::Response not_found_page(const PageError& page) {
  base::Error no_set =
      base::Error(page.display()).caused_by(base::Error("templates not initialize"));
  return web::make_reply(404, web::kTextPlainUtf8, "load templates failed: " + no_set.one_line());
}

// Where a call trace would go; none is captured, and none ever reaches a client.
constexpr std::string_view kNoBacktrace = "disabled backtrace";

}  // namespace

std::string json_text(const nlohmann::json& tree) {
  return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

web::Response json_reply(const nlohmann::json& tree) {
  return web::make_reply(200, web::kApplicationJson, json_text(tree));
}

web::Response error_envelope(std::string code, std::string message) {
  return into_response(
      AppResponse<Empty>{std::move(code), std::nullopt, std::move(message), std::nullopt});
}

std::string PageError::debug() const {
  std::string out = "NotFound(\"";
  for (unsigned char c : text_) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

PageError::operator base::Error() const { return base::Error(display(), kKind); }

std::optional<PageError> PageError::find(const base::Error& error) {
  constexpr std::string_view prefix = "not found ";
  for (const auto& frame : error.frames()) {
    if (frame.kind != kKind) continue;
    std::string_view m = frame.message;
    if (m.substr(0, prefix.size()) == prefix) m.remove_prefix(prefix.size());
    return PageError(std::string(m));
  }
  return std::nullopt;
}

web::Response into_response(JsonError&& e) {
  KIV_ERROR(kTarget, "app error: {}", e.error().report());
  if (auto page = PageError::find(e.error())) return error_envelope("E404", page->text());
  return error_envelope("E500", e.error().one_line());
}

web::Response into_response(HtmlError&& e) {
  KIV_ERROR(kTarget, "app error: {}", e.error().one_line());
  if (auto page = PageError::find(e.error())) return not_found_page(*page);
  return web::make_reply(500, web::kTextPlainUtf8,
                         "Something went wrong: " + e.error().one_line() + ", <pre>" +
                             std::string(kNoBacktrace) + "</pre>");
}

web::Response into_response(RespRedirect&& r) {
  // A byte below 0x20 (but the tab) or 0x7F would break the header block.
  for (unsigned char c : r.url()) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return web::make_reply(500, web::kTextPlainUtf8, "invalid redirect location");
    }
  }
  web::Response res(307);
  res.headers().add("Location", r.url());
  return res;
}

}  // namespace tpls::response
