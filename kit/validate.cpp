/*
 * Turns the parts of a request into values that a record's schema can read, and applies the rules
 * behind its fields. A JSON body passes a Content-Type test, a size-limited read and an
 * event-driven parse that builds the value while watching names and nesting; the result is either
 * the value or a ServerError. Captures and query strings become name and value pairs instead. Rule
 * functions return nothing on success and a FieldError otherwise, and into_response finally wraps
 * a ServerError in the E400 reply.
 */
#include "kit/validate.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/list.hpp"
#include "base/utf8.hpp"
#include "kit/response.hpp"
#include "web/url.hpp"

namespace tpls::validate {

namespace {

// A Unicode word character in the sense of UTS #18, Annex C.
bool word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // The macro yields a single bit for the character's category, so one AND tests all the wanted
  // categories together. An underscore passes as connector punctuation; a hyphen, being dash
  // punctuation, does not.
  if (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

FieldError invalid_id() { return FieldError{std::string(kInvalidId), std::nullopt, {}}; }

// An unset bound adds no key at all, rather than a null. The parameters are generic so that
// lengths report integer bounds and ranges floating-point ones.
void set_bounds(FieldError& e, const auto& min, const auto& max) {
  if (min) e.params["min"] = *min;
  if (max) e.params["max"] = *max;
}

// The outcome of reading a request body as JSON: the value, or why it was refused.
struct Parsed {
  // parse_strict sets exactly one of these three members.
  std::optional<nlohmann::json> value;
  std::optional<std::string> syntax_error;
  std::optional<std::string> duplicate;
};

// "line L, column C" of the byte offset `position`, counted as the library counts them
// in its own messages (lines from 1; the column is the bytes read on that line).
std::string line_and_column(std::string_view text, size_t position) {
  // substr would tolerate a position past the end, but the column arithmetic below uses the number
  // itself.
  position = std::min(position, text.size());
  std::string_view read = text.substr(0, position);
  size_t lines = static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  size_t line_start = read.rfind('\n');
  size_t column = line_start == std::string_view::npos ? position : position - line_start - 1;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

// Builds the value with the library's own builder and adds what a request body needs
// beyond it: a member named twice in one object is refused, nesting is bounded (the
// library's copies and dumps recurse per level), and a failure is described by its
// position and reason only. The library's message quotes the text it last read, which
// may be a submitted password, so that excerpt is cut out.
class StrictBodySax {
 public:
  using json = nlohmann::json;

  // Both the text and root are held by reference and must outlive this object. Passing false turns
  // off the builder's exceptions, so a failure comes back as a false return.
  StrictBodySax(std::string_view text, json& root) : text_(text), dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(size_t n) {
    // Returning false from an event stops the parse, so the depth and the key sets need no
    // unwinding after a refusal.
    if (!enter()) return false;
    // Each open object has its own set of names; arrays push none. In {"a":[{"a":1}]} the inner
    // "a" lands in a fresh set and is accepted.
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(json::string_t& name) {
    if (!keys_.back().insert(name).second) {
      duplicate_ = name;
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(size_t position, const std::string& last_read,
                   const nlohmann::detail::exception& e) {
    // The parser also calls this for a number too large for a double, not just for broken syntax;
    // describe tells the two apart.
    syntax_error_ = describe(position, last_read, e);
    return false;
  }

  const std::optional<std::string>& syntax_error() const { return syntax_error_; }
  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  bool enter() {
    // Arrays and objects share one counter, raised before the test: level 512 is accepted and
    // level 513 refused.
    if (++depth_ <= kMaxJsonDepth) return true;
    syntax_error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  std::string describe(size_t position, const std::string& last_read,
                       const nlohmann::detail::exception& e) const {
    constexpr int kNumberOverflow = 406;
    // A literal such as 1e999 arrives as an out_of_range exception, not a parse_error. Its message
    // quotes the number from the body, so a fixed reason replaces it and the position is worked
    // out here.
    if (dynamic_cast<const json::parse_error*>(&e) == nullptr) {
      std::string reason = e.id == kNumberOverflow ? "number out of range" : "invalid JSON text";
      return reason + " at " + line_and_column(text_, position);
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 5: ... - <reason>;
    // last read: '<excerpt>'; expected ...": the bracketed id says nothing to a client
    // and the excerpt is the client's own text.
    std::string what = e.what();
    if (size_t close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    // Searching for the complete excerpt copes with quotes or semicolons inside it and keeps a
    // following "; expected ..." part. If the exact form is not found, everything from the marker
    // on is dropped, losing that hint but leaving no body text behind.
    std::string excerpt = "; last read: '" + last_read + "'";
    if (size_t at = what.find(excerpt); at != std::string::npos) {
      what.erase(at, excerpt.size());
    } else if (size_t cut = what.find("; last read: "); cut != std::string::npos) {
      what.erase(cut);
    }
    return what;
  }

  std::string_view text_;
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string, std::less<>>> keys_;
  size_t depth_ = 0;
  std::optional<std::string> syntax_error_;
  std::optional<std::string> duplicate_;
};

// Root may be half built when the parse fails, so it is moved out only on success. A repeated name
// stops the parse without a parse_error event, hence its separate result. Text after the first
// complete value is a syntax error too.
Parsed parse_strict(std::string_view text) {
  nlohmann::json root;
  StrictBodySax sax(text, root);
  if (nlohmann::json::sax_parse(text, &sax)) return Parsed{std::move(root), {}, {}};
  if (sax.duplicate()) return Parsed{std::nullopt, std::nullopt, sax.duplicate()};
  return Parsed{std::nullopt, sax.syntax_error().value_or("invalid JSON text"), std::nullopt};
}

// Whether a Content-Type names JSON: "application/json" or "application/<x>+json", with
// any parameters.
bool json_media_type(std::string_view value) {
  // With no semicolon, find gives npos and substr keeps the whole value. "application/json ;
  // charset=utf-8" leaves "application/json " here, and the loops below trim the blank.
  std::string_view essence = value.substr(0, value.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) {
    essence.remove_suffix(1);
  }
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) {
    essence.remove_prefix(1);
  }
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash), sub = essence.substr(slash + 1);
  // The split is at the first slash, so this also refuses a second one: "application/json/x" gives
  // the subtype "json/x", and a slash is no token character.
  auto token = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  };
  if (!token(type) || !token(sub)) return false;
  if (!base::iequals_ascii(type, "application")) return false;
  if (base::iequals_ascii(sub, "json")) return true;
  // The size test demands a name before the suffix: "problem+json" passes, a bare "+json" does
  // not.
  return sub.size() > 5 && base::iequals_ascii(sub.substr(sub.size() - 5), "+json");
}

}  // namespace

// All three keys are written every time, with null for a missing message and {} for no params, so
// a client sees one fixed shape.
void to_json(nlohmann::json& j, const FieldError& e) {
  j = nlohmann::json::object();
  j["code"] = e.code;
  j["message"] = e.message ? nlohmann::json(*e.message) : nlohmann::json(nullptr);
  j["params"] = nlohmann::json::object();
  for (const auto& [k, v] : e.params) j["params"][k] = v;
}

std::optional<FieldError> nanoid(std::string_view text) {
  // Bytes are counted, not characters: six three-byte characters make 18 and pass, five make 15
  // and fail. The upper limit also keeps the cast to int32_t below in range.
  if (text.size() < 16 || text.size() > 32) return invalid_id();
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // The macro advances i even over malformed bytes, so the loop ends, and it reports such a
    // sequence as a negative c.
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !word_char(c)) return invalid_id();
  }
  return std::nullopt;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "né", three bytes long,
// gives 2. The text is not validated, and a combining mark counts as a character of its own.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace detail {

std::optional<FieldError> apply_length(const Length& rule, uint64_t count,
                                       const nlohmann::json& value) {
  // Both bounds are inclusive and an unset one passes: length(1, 64) accepts 1 and 64 and refuses
  // 0 and 65.
  if ((!rule.min || count >= *rule.min) && (!rule.max || count <= *rule.max)) return std::nullopt;
  FieldError e{"length", rule.message, {}};
  set_bounds(e, rule.min, rule.max);
  e.params["value"] = value;
  return e;
}

std::optional<FieldError> apply_range(const Range& rule, double number,
                                      const nlohmann::json& value) {
  // Written as "inside the bounds" so that a NaN, for which every such comparison is false, fails
  // as soon as one bound is set.
  if ((!rule.min || number >= *rule.min) && (!rule.max || number <= *rule.max)) {
    return std::nullopt;
  }
  FieldError e{"range", rule.message, {}};
  set_bounds(e, rule.min, rule.max);
  e.params["value"] = value;
  return e;
}

// Names the type for "invalid type: ..." messages. Signed and unsigned integers share a name
// because the library splits them by storage only.
const char* json_type(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    default:
      return "value";
  }
}

base::Result<uint64_t> parse_u64(std::string_view text) { return base::list::parse_u64(text); }

base::Result<int64_t> parse_i64(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  auto magnitude = base::list::parse_u64(negative ? text.substr(1) : text);
  if (!magnitude.ok()) return std::move(magnitude).error();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive. For -9223372036854775808 the
    // magnitude is kMax + 1; subtracting it from 0 wraps to the same bits, which the cast reads as
    // the minimum.
    if (*magnitude > kMax + 1) return base::Error("number too small to fit in target type");
    return static_cast<int64_t>(0 - *magnitude);
  }
  if (*magnitude > kMax) return base::Error("number too large to fit in target type");
  return static_cast<int64_t>(*magnitude);
}

base::Result<double> parse_f64(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end test is what refuses "1.5x".
  // An out-of-range number gets the same error, while "inf" and "nan" are accepted.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return base::Error("invalid float literal");
  }
  return v;
}

}  // namespace detail

// Of the four factories this one alone carries field errors; the others carry a text that
// message() appends to their prefix.
ServerError ServerError::validate_failed(FieldErrors fields) {
  return ServerError(Kind::ValidateFailed, {}, std::move(fields));
}
ServerError ServerError::invalid_json(std::string text) {
  return ServerError(Kind::InvalidJsonParams, std::move(text), {});
}
ServerError ServerError::invalid_path(std::string text) {
  return ServerError(Kind::InvalidPathParams, std::move(text), {});
}
ServerError ServerError::invalid_query(std::string text) {
  return ServerError(Kind::InvalidQueryParams, std::move(text), {});
}

std::string ServerError::message() const {
  switch (kind_) {
    case Kind::ValidateFailed:
      return "bad request: validate parameters failed";
    case Kind::InvalidJsonParams:
      return "bad request: invalid json parameters: " + text_;
    case Kind::InvalidPathParams:
      return "bad request: invalid path parameters: " + text_;
    case Kind::InvalidQueryParams:
      return "bad request: invalid query parameters: " + text_;
  }
  return {};
}

web::Response into_response(ServerError&& e) {
  using response::AppResponse;
  using response::Empty;
  std::optional<FieldErrors> fields;
  // For the other kinds the optional stays empty, which keeps "no field errors apply" distinct
  // from an empty set of them.
  if (e.kind() == ServerError::Kind::ValidateFailed) fields = e.fields();
  return into_response(AppResponse<Empty>{"E400", std::nullopt, e.message(), std::move(fields)});
}

// Stops at the first capture that fails to decode and returns its error, dropping the pairs
// gathered so far. Otherwise the pairs keep the order of the captures.
base::Result<Pairs> path_pairs(const web::RequestContext& ctx) {
  Pairs out;
  for (const auto& c : ctx.captures()) {
    auto value = web::decode_capture(c.name, c.raw);
    if (!value.ok()) return std::move(value).error();
    out.emplace_back(std::string(c.name), std::move(value).value());
  }
  return out;
}

Pairs query_pairs(const web::RequestContext& ctx) {
  return web::parse_form(ctx.request().query().value_or(""));
}

// Exactly one member of the returned JsonBody is set. The body extractor relies on this: it
// dereferences the value after testing only the rejection.
web::asio::awaitable<JsonBody> read_json_body(web::RequestContext& ctx) {
  auto type = ctx.request().headers.get("Content-Type");
  // Tested before the read, so a request of the wrong type is refused without buffering its body.
  if (!type || !json_media_type(*type)) {
    co_return JsonBody{std::nullopt, ServerError::invalid_json(
                                         "Expected request with `Content-Type: application/json`")};
  }
  auto bytes = co_await ctx.read_body(web::kBodyLimit);
  if (!bytes.ok()) {
    co_return JsonBody{std::nullopt,
                       ServerError::invalid_json("Failed to buffer the request body: " +
                                                 bytes.error().one_line())};
  }
  // The parser keeps a view of these bytes, which live in this coroutine's frame until the parse
  // is done.
  Parsed parsed = parse_strict(*bytes);
  if (parsed.syntax_error) {
    co_return JsonBody{std::nullopt,
                       ServerError::invalid_json("Failed to parse the request body as JSON: " +
                                                 *parsed.syntax_error)};
  }
  // A repeated name is well-formed JSON, so it gets the prefix the extractor uses for schema
  // failures instead of the syntax one.
  if (parsed.duplicate) {
    co_return JsonBody{
        std::nullopt,
        ServerError::invalid_json("Failed to deserialize the JSON body into the target type: "
                                  "duplicate field `" +
                                  *parsed.duplicate + "`")};
  }
  co_return JsonBody{std::move(parsed.value), std::nullopt};
}

}  // namespace tpls::validate
