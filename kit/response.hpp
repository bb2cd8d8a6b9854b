#pragma once
// The JSON envelope of every API reply and the error and redirect replies.
//
// The HTTP kit (this folder, kiv_kit) sits below the services: the envelope, the
// validated inputs, the state inputs and the embedded-file replies. Its namespaces are
// the system's names for these facilities (`tpls::response`, `tpls::validate`,
// `tpls::embed`), kept although the folder is not `tpls/`: the template service there
// builds on the kit, never the other way round.
//
// Every envelope reply has HTTP status 200 and carries its outcome in "code": "ok",
// "E400", "E401", "E404" or "E500". Members without a value are left out, and the
// members of every object at every depth are written in byte order of their names.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "kit/field_error.hpp"
#include "web/http.hpp"

namespace tpls::response {

// The body of a reply that has nothing to return: leaves "body" out.
struct Empty {};
inline void to_json(nlohmann::json& j, const Empty&) { j = nullptr; }

// The JSON text of `tree`: compact, non-ASCII kept as UTF-8, only the quotation mark,
// the backslash and control characters escaped; ill-formed UTF-8 is replaced.
std::string json_text(const nlohmann::json& tree);
// Status 200, "application/json", the text of `tree`.
web::Response json_reply(const nlohmann::json& tree);

// The envelope. `T` is written by its own `to_json`.
template <class T = Empty>
struct AppResponse {
  std::string code;
  std::optional<T> body;
  std::optional<std::string> message;
  std::optional<validate::FieldErrors> fields;
};

// The envelope's JSON tree; a body that writes as null is left out.
template <class T>
nlohmann::json envelope_tree(const AppResponse<T>& r) {
  nlohmann::json j = nlohmann::json::object();
  j["code"] = r.code;
  if (r.body) {
    nlohmann::json body = *r.body;
    if (!body.is_null()) j["body"] = std::move(body);
  }
  if (r.message) j["message"] = *r.message;
  if (r.fields) j["fields"] = *r.fields;
  return j;
}

template <class T>
web::Response into_response(AppResponse<T>&& r) {
  return json_reply(envelope_tree(r));
}

// An error envelope: the code and message, no body, no fields.
web::Response error_envelope(std::string code, std::string message);

// A success: the envelope with "code" "ok" and the value as "body".
template <class T = Empty>
struct RespBody {
  T value;
};
template <class T>
RespBody(T) -> RespBody<T>;

template <class T>
web::Response into_response(RespBody<T>&& b) {
  return into_response(AppResponse<T>{"ok", std::move(b.value), std::nullopt, std::nullopt});
}

// The text of the success envelope of `b`, as `into_response` would send it.
template <class T>
std::string envelope_text(RespBody<T>&& b) {
  return json_text(
      envelope_tree(AppResponse<T>{"ok", std::move(b.value), std::nullopt, std::nullopt}));
}

// A success envelope written out before (`envelope_text`), shared with whoever keeps it
// (a cache): sent as it is, status 200, "application/json".
struct EnvelopeText {
  std::shared_ptr<const std::string> text;
};
web::Response into_response(EnvelopeText&& e);

// "Not found", the one error the replies recognise: "E404" in the envelope, the 404
// page for pages and files. Raised by converting it into the error value; context added
// on top of it does not hide it.
class PageError {
 public:
  static PageError NotFound(std::string what) { return PageError(std::move(what)); }

  // What was not found.
  const std::string& text() const { return text_; }
  // "not found " and the text.
  std::string display() const { return "not found " + text_; }
  // NotFound("the text") with the text quoted and escaped.
  std::string debug() const;

  operator base::Error() const;  // NOLINT: raising converts

  // The PageError somewhere in `error`'s chain, if any.
  static std::optional<PageError> find(const base::Error& error);

  static constexpr std::string_view kKind = "tpls::response::PageError";

 private:
  explicit PageError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The error of an API handler: "E404" with the PageError's own text, or "E500" with the
// one-line form. Logged at ERROR ("app error: " and the report form) when replied.
class JsonError {
 public:
  JsonError(base::Error error) : error_(std::move(error)) {}  // NOLINT: any error converts
  const base::Error& error() const { return error_; }

 private:
  base::Error error_;
};
web::Response into_response(JsonError&& e);

// The 404 reply of a page or file handler for `page`: the site's own page, which the
// template service renders. The kit knows no templates, so start-up hands it the renderer.
using NotFoundPage = std::function<web::Response(const PageError& page)>;
// The text of the plain 404 that answers while no renderer was handed over.
inline constexpr std::string_view kNoNotFoundPage = "not setup tpls module";
// Replaces the renderer, with one atomic swap; replies being made keep the one they took.
void set_not_found_page(NotFoundPage page);
// The 404 reply for `page`: the renderer's, or a plain-text 404 with kNoNotFoundPage while
// none was handed over.
web::Response not_found_page(const PageError& page);

// The error of a page or file handler: the 404 page for a PageError (`not_found_page`),
// else a plain-text 500 "Something went wrong: ...". Logged at ERROR ("app error: " and
// the one-line form).
class HtmlError {
 public:
  HtmlError(base::Error error) : error_(std::move(error)) {}  // NOLINT: any error converts
  const base::Error& error() const { return error_; }

 private:
  base::Error error_;
};
web::Response into_response(HtmlError&& e);

// A temporary redirect: 307, "Location", empty body.
class RespRedirect {
 public:
  explicit RespRedirect(std::string_view url) : url_(url) {}
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};
web::Response into_response(RespRedirect&& r);

// A handler's result: its reply or its error, each turned into the reply its own way.
// An error value converts into `Err`, so KIV_CO_TRY propagates any failing step.
template <class Ok, class Err>
class [[nodiscard]] Reply {
 public:
  Reply(Ok ok) : v_(std::in_place_index<0>, std::move(ok)) {}         // NOLINT
  Reply(Err err) : v_(std::in_place_index<1>, std::move(err)) {}      // NOLINT
  Reply(base::Error e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  template <class U>
  requires(std::is_constructible_v<Ok, U&&> && !std::is_same_v<std::decay_t<U>, Ok> &&
           !std::is_same_v<std::decay_t<U>, Err> && !std::is_same_v<std::decay_t<U>, base::Error> &&
           !std::is_same_v<std::decay_t<U>, Reply>) Reply(U&& ok)
      : v_(std::in_place_index<0>, std::forward<U>(ok)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }

  friend web::Response into_response(Reply&& r) {
    if (r.v_.index() == 0) return into_response(std::get<0>(std::move(r.v_)));
    return into_response(std::get<1>(std::move(r.v_)));
  }

 private:
  std::variant<Ok, Err> v_;
};

// An API handler's result: RespBody of its reply record, or a JsonError.
template <class T = Empty>
using ApiReply = Reply<RespBody<T>, JsonError>;
// An API handler's result written out already: the envelope's text, or a JsonError.
using ApiTextReply = Reply<EnvelopeText, JsonError>;
// A page or file handler's result: its reply (a web::Response, a redirect), or an
// HtmlError.
template <class T = web::Response>
using PageReply = Reply<T, HtmlError>;

}  // namespace tpls::response
