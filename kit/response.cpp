/*
 * Turns handler results, errors and redirects into HTTP replies. API errors become envelopes sent
 * with status 200, while page errors become real 404 or 500 replies; in both, PageError::find
 * searches the error chain to tell "not found" from other failures. The 404 page comes from a
 * renderer kept in a process-wide slot, filled by set_not_found_page and read by not_found_page.
 */
#include "kit/response.hpp"

#include <fmt/format.h>

#include "base/slot.hpp"
#include "logging/log.hpp"
#include "template-engine/debug_text.hpp"

namespace tpls::response {

namespace {

constexpr std::string_view kTarget = "tpls::response";

// The renderer of the 404 page; empty until start-up hands one over.
base::Slot<NotFoundPage>& not_found_renderer() {
  static base::Slot<NotFoundPage> slot;
  return slot;
}

// Where a call trace would go; none is captured, and none ever reaches a client.
constexpr std::string_view kNoBacktrace = "disabled backtrace";

}  // namespace

std::string json_text(const nlohmann::json& tree) {
  // -1 means no line breaks or indent, and false keeps non-ASCII text. The default error handler
  // would throw on ill-formed UTF-8, for instance from an error message; `replace` writes U+FFFD.
  return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

web::Response json_reply(const nlohmann::json& tree) {
  return web::make_reply(200, web::kApplicationJson, json_text(tree));
}

web::Response into_response(EnvelopeText&& e) {
  return web::make_reply(200, web::kApplicationJson, e.text ? *e.text : std::string());
}

web::Response error_envelope(std::string code, std::string message) {
  return into_response(
      AppResponse<Empty>{std::move(code), std::nullopt, std::move(message), std::nullopt});
}

void set_not_found_page(NotFoundPage page) {
  // An empty function is stored as null, so the null test in not_found_page covers it too; calling
  // an empty one would throw.
  not_found_renderer().store(page ? std::make_shared<const NotFoundPage>(std::move(page))
                                  : nullptr);
}

web::Response not_found_page(const PageError& page) {
  auto render = not_found_renderer().load();
  if (!render) return web::make_reply(404, web::kTextPlainUtf8, std::string(kNoNotFoundPage));
  return (*render)(page);
}

std::string PageError::debug() const { return "NotFound(" + ::vellet::debug_quote(text_) + ")"; }

PageError::operator base::Error() const { return base::Error(display(), kKind); }

std::optional<PageError> PageError::find(const base::Error& error) {
  constexpr std::string_view prefix = "not found ";
  for (const auto& frame : error.frames()) {
    // The kind decides, not the text: an ordinary error whose message starts with "not found " is
    // passed over.
    if (frame.kind != kKind) continue;
    std::string_view m = frame.message;
    // Undoes display(): NotFound("z") is raised as "not found z" and comes back as "z".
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
  for (char ch : r.url()) {
    // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would count as below 0x20
    // without the cast.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return web::make_reply(500, web::kTextPlainUtf8, "invalid redirect location");
    }
  }
  web::Response res(307);
  res.headers().add("Location", r.url());
  return res;
}

}  // namespace tpls::response
