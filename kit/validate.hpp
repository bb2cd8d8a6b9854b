#pragma once
// Request records read from the path, the query string or a JSON body, then checked.
// (Part of the HTTP kit, in the system's namespace `tpls::validate`: see response.hpp.)
//
// A record names its fields and their rules once, in a schema; the same schema reads the
// record (by field name; a JSON body may also be an array of the fields in order) and
// checks it, every rule of every field, reporting all failing fields at once:
//
//   struct CreateForm {
//     std::string name;
//     std::optional<std::string> parent;
//     static const Schema<CreateForm>& schema() {
//       static const auto s = Schema<CreateForm>()
//           .field("name", &CreateForm::name, length(1, 64))
//           .field("parent", &CreateForm::parent, id());
//       return s;
//     }
//   };
//
//   handler(Passport me, ValidatedPath<ZoneIdPathParam> zone, ValidatedJsonBody<CreateForm> body)
//
// A failure of either step answers the request with "E400" (ServerError) before the
// handler runs. Unrecognised names are ignored; a missing optional field stays empty and
// its rules do not run.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "kit/field_error.hpp"
#include "web/handler.hpp"

namespace tpls::validate {

// How deep arrays and objects may nest in a JSON body. Far beyond what any record or
// editor document needs, and shallow enough that the values' recursive copies and
// dumps stay well inside a thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

// The code of a failed id check.
inline constexpr std::string_view kInvalidId = "无效的ID参数";

// The id rule: 16 to 32 bytes of UTF-8, every character a Unicode word character
// (Alphabetic, a mark, a decimal digit, connector punctuation or a join control). The
// length is tested first. Nothing on success, else a FieldError with code kInvalidId,
// no message and no params.
std::optional<FieldError> nanoid(std::string_view text);

// The number of characters (Unicode scalar values) of UTF-8 text.
size_t char_count(std::string_view text);

// ---- rules ---------------------------------------------------------------------------

// The id rule on a text field; its error carries the param "value" with the text.
struct Id {};
inline Id id() { return {}; }

// Length of a text (in characters) or of a list (in items): code "length", params
// "min" and "max" (those set) and "value".
struct Length {
  std::optional<uint64_t> min, max;
  std::optional<std::string> message;
  Length&& with_message(std::string m) && {
    message = std::move(m);
    return std::move(*this);
  }
};
inline Length length(uint64_t min, uint64_t max) { return Length{min, max, std::nullopt}; }
inline Length length_min(uint64_t min) { return Length{min, std::nullopt, std::nullopt}; }
inline Length length_max(uint64_t max) { return Length{std::nullopt, max, std::nullopt}; }

// A numeric range: code "range", params "min" and "max" (those set) and "value".
struct Range {
  std::optional<double> min, max;
  std::optional<std::string> message;
  Range&& with_message(std::string m) && {
    message = std::move(m);
    return std::move(*this);
  }
};
inline Range range(double min, double max) { return Range{min, max, std::nullopt}; }

// A rule of the record's own: `check(value)` gives nothing or the FieldError.
template <class F>
struct Check {
  F check;
};
template <class F>
Check<F> check(F f) {
  return Check<F>{std::move(f)};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <class M>
struct field_value {
  using type = M;
};
template <class T>
struct field_value<std::optional<T>> {
  using type = T;
};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

std::optional<FieldError> apply_length(const Length& rule, uint64_t count,
                                       const nlohmann::json& value);
std::optional<FieldError> apply_range(const Range& rule, double number,
                                      const nlohmann::json& value);

template <class V>
std::optional<FieldError> apply(const Id&, const V& v) {
  static_assert(std::is_convertible_v<const V&, std::string_view>, "id() checks text fields");
  auto e = nanoid(v);
  if (e) e->params["value"] = std::string(v);
  return e;
}

template <class V>
std::optional<FieldError> apply(const Length& rule, const V& v) {
  if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return apply_length(rule, char_count(v), nlohmann::json(v));
  } else {
    static_assert(is_vector<V>::value, "length() checks text and list fields");
    return apply_length(rule, v.size(), nlohmann::json(v));
  }
}

template <class V>
std::optional<FieldError> apply(const Range& rule, const V& v) {
  static_assert(std::is_arithmetic_v<V>, "range() checks numeric fields");
  return apply_range(rule, static_cast<double>(v), nlohmann::json(v));
}

template <class V, class F>
std::optional<FieldError> apply(const Check<F>& rule, const V& v) {
  return rule.check(v);
}

inline void add_error(FieldErrors& errors, const std::string& field,
                      std::optional<FieldError> error) {
  if (error) errors[field].push_back(std::move(*error));
}

const char* json_type(const nlohmann::json& j);

base::Result<int64_t> parse_i64(std::string_view text);
base::Result<uint64_t> parse_u64(std::string_view text);
base::Result<double> parse_f64(std::string_view text);

// A scalar from text (path captures, query values).
template <class V>
base::Result<V> from_text(std::string_view text) {
  if constexpr (std::is_same_v<V, std::string>) {
    return std::string(text);
  } else if constexpr (std::is_same_v<V, bool>) {
    if (text == "true") return true;
    if (text == "false") return false;
    return base::Error("provided string was not `true` or `false`");
  } else if constexpr (std::is_integral_v<V>) {
    if constexpr (std::is_signed_v<V>) {
      auto n = parse_i64(text);
      if (!n.ok()) return std::move(n).error();
      if (*n < std::numeric_limits<V>::min() || *n > std::numeric_limits<V>::max()) {
        return base::Error("number too large to fit in target type");
      }
      return static_cast<V>(*n);
    } else {
      auto n = parse_u64(text);
      if (!n.ok()) return std::move(n).error();
      if (*n > std::numeric_limits<V>::max()) {
        return base::Error("number too large to fit in target type");
      }
      return static_cast<V>(*n);
    }
  } else if constexpr (std::is_floating_point_v<V>) {
    auto n = parse_f64(text);
    if (!n.ok()) return std::move(n).error();
    return static_cast<V>(*n);
  } else if constexpr (requires { { V::parse(text) } -> std::same_as<base::Result<V>>; }) {
    // A value of a closed list of texts (an order, a filter): its own reader.
    return V::parse(text);
  } else {
    return base::Error("this field cannot be read from text");
  }
}

// A value from JSON. Scalars are strict (no number for a text, no fraction or sign
// where the integer type has none); other types use their own from_json.
template <class V>
base::Result<V> from_json(const nlohmann::json& j) {
  auto invalid = [&](std::string_view expected) {
    return base::Error(std::string("invalid type: ") + json_type(j) + ", expected " +
                       std::string(expected));
  };
  if constexpr (is_optional<V>::value) {
    if (j.is_null()) return V{};
    auto inner = from_json<typename is_optional<V>::inner>(j);
    if (!inner.ok()) return std::move(inner).error();
    return V{std::move(inner).value()};
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    return j;
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (!j.is_string()) return invalid("a string");
    return j.get<std::string>();
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!j.is_boolean()) return invalid("a boolean");
    return j.get<bool>();
  } else if constexpr (std::is_integral_v<V>) {
    if (!j.is_number_integer()) return invalid("an integer");
    bool fits =
        j.is_number_unsigned()
            ? j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<V>::max())
            : (j.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<V>::min()) &&
               (j.get<int64_t>() < 0 || static_cast<uint64_t>(j.get<int64_t>()) <=
                                            static_cast<uint64_t>(std::numeric_limits<V>::max())));
    if (!fits) return base::Error("invalid value: integer `" + j.dump() + "`, out of range");
    return j.get<V>();
  } else if constexpr (std::is_floating_point_v<V>) {
    if (!j.is_number()) return invalid("a number");
    return j.get<V>();
  } else if constexpr (is_vector<V>::value) {
    if (!j.is_array()) return invalid("a sequence");
    V out;
    out.reserve(j.size());
    for (const auto& item : j) {
      auto v = from_json<typename V::value_type>(item);
      if (!v.ok()) return std::move(v).error();
      out.push_back(std::move(v).value());
    }
    return out;
  } else if constexpr (requires(std::string_view text) {
                         { V::parse(text) } -> std::same_as<base::Result<V>>;
                       }) {
    if (!j.is_string()) return invalid("a string");
    return V::parse(j.get<std::string>());
  } else if constexpr (requires { V::schema(); }) {
    // A record inside a record (the items of a list): read by its own schema.
    V out{};
    if (auto st = V::schema().read_json(out, j); !st.ok()) return std::move(st).error();
    return out;
  } else {
    try {
      return j.get<V>();
    } catch (const nlohmann::json::exception& e) {
      return base::Error(e.what());
    }
  }
}

}  // namespace detail

// ---- schema --------------------------------------------------------------------------

using Pairs = std::vector<std::pair<std::string, std::string>>;

template <class R>
class Schema {
 public:
  Schema() = default;
  // A schema whose read failures call the record "struct <name>".
  explicit Schema(std::string_view record_name) : record_("struct " + std::string(record_name)) {}

  // Adds a field read under `name` into `member`, checked by `rules` in order. An
  // std::optional member is optional: absent (or JSON null) leaves it empty.
  template <class M, class... Rules>
  Schema field(std::string name, M R::*member, Rules... rules) && {
    using Opt = detail::is_optional<M>;
    using V = typename detail::field_value<M>::type;
    FieldDef f;
    f.name = name;
    f.optional = Opt::value;
    f.from_text = [member](R& r, std::string_view text) -> base::Status {
      auto v = detail::from_text<V>(text);
      if (!v.ok()) return std::move(v).error();
      r.*member = std::move(v).value();
      return {};
    };
    f.from_json = [member](R& r, const nlohmann::json& j) -> base::Status {
      auto v = detail::from_json<M>(j);
      if (!v.ok()) return std::move(v).error();
      r.*member = std::move(v).value();
      return {};
    };
    f.check = [member, name, rules...](const R& r, FieldErrors& errors) {
      const M& m = r.*member;
      const V* v;
      if constexpr (Opt::value) {
        if (!m) return;
        v = &*m;
      } else {
        v = &m;
      }
      (detail::add_error(errors, name, detail::apply(rules, *v)), ...);
    };
    fields_.push_back(std::move(f));
    return std::move(*this);
  }

  // Fills `out` from name and value pairs. Fails with "missing field `x`" or "duplicate
  // field `x`", or the value's parse failure.
  base::Status read_pairs(R& out, const Pairs& pairs) const {
    for (const auto& f : fields_) {
      const std::string* found = nullptr;
      for (const auto& [name, value] : pairs) {
        if (name != f.name) continue;
        if (found) return base::Error("duplicate field `" + f.name + "`");
        found = &value;
      }
      if (!found) {
        if (f.optional) continue;
        return base::Error("missing field `" + f.name + "`");
      }
      if (auto st = f.from_text(out, *found); !st.ok()) return st;
    }
    return {};
  }

  // Fills `out` from a JSON object (members by name) or array (the fields in order).
  base::Status read_json(R& out, const nlohmann::json& j) const {
    if (j.is_array()) {
      if (j.size() != fields_.size()) {
        std::string expected = record_.empty() ? std::string() : record_ + " with ";
        return base::Error("invalid length " + std::to_string(j.size()) + ", expected " + expected +
                           std::to_string(fields_.size()) + " elements");
      }
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (auto st = fields_[i].from_json(out, j[i]); !st.ok()) return with_field(fields_[i], st);
      }
      return {};
    }
    if (!j.is_object()) {
      return base::Error(std::string("invalid type: ") + detail::json_type(j) + ", expected " +
                         (record_.empty() ? std::string("a record") : record_));
    }
    for (const auto& f : fields_) {
      auto it = j.find(f.name);
      if (it == j.end()) {
        if (f.optional) continue;
        return base::Error("missing field `" + f.name + "`");
      }
      if (auto st = f.from_json(out, *it); !st.ok()) return with_field(f, st);
    }
    return {};
  }

  // Runs every rule of every field; empty when the record passes.
  FieldErrors validate(const R& r) const {
    FieldErrors errors;
    for (const auto& f : fields_) f.check(r, errors);
    return errors;
  }

 private:
  struct FieldDef {
    std::string name;
    bool optional = false;
    std::function<base::Status(R&, std::string_view)> from_text;
    std::function<base::Status(R&, const nlohmann::json&)> from_json;
    std::function<void(const R&, FieldErrors&)> check;
  };

  static base::Status with_field(const FieldDef& f, const base::Status& st) {
    return base::Error(st.error().one_line() + " at field `" + f.name + "`");
  }

  std::string record_;  // "struct Name", or empty when the record has no name
  std::vector<FieldDef> fields_;
};

template <class T>
concept Record = std::default_initializable<T> && requires {
  { T::schema() } -> std::convertible_to<const Schema<T>&>;
};

// ---- rejection -----------------------------------------------------------------------

// Why a record was refused. Answers "E400" with HTTP status 200; writes no log.
class ServerError {
 public:
  enum class Kind { ValidateFailed, InvalidJsonParams, InvalidPathParams, InvalidQueryParams };

  static ServerError validate_failed(FieldErrors fields);
  static ServerError invalid_json(std::string text);
  static ServerError invalid_path(std::string text);
  static ServerError invalid_query(std::string text);

  Kind kind() const { return kind_; }
  // The reply's "message": "bad request: validate parameters failed", or the kind's
  // prefix followed by the failure text.
  std::string message() const;
  const FieldErrors& fields() const { return fields_; }

 private:
  ServerError(Kind kind, std::string text, FieldErrors fields)
      : kind_(kind), text_(std::move(text)), fields_(std::move(fields)) {}

  Kind kind_;
  std::string text_;
  FieldErrors fields_;
};

web::Response into_response(ServerError&& e);

// ---- extractors ----------------------------------------------------------------------

template <class T>
struct Validated {
  T value;
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }
};

// The route's captures, percent-decoded, as a record.
template <Record T>
struct ValidatedPath : Validated<T> {};
// The query string (form-encoded; none reads as empty) as a record.
template <Record T>
struct ValidatedQuery : Validated<T> {};
// The JSON body as a record: Content-Type application/json (or a "+json" subtype),
// at most web::kBodyLimit bytes, no duplicate member names at any depth, arrays and
// objects nested at most kMaxJsonDepth deep.
template <Record T>
struct ValidatedJsonBody : Validated<T> {};

// The route's captures decoded, or "Invalid UTF-8 in `name`".
base::Result<Pairs> path_pairs(const web::RequestContext& ctx);
// The query string's pairs.
Pairs query_pairs(const web::RequestContext& ctx);

// The JSON body of the request, or the rejection of its Content-Type, its reading or its
// parsing ("Failed to parse the request body as JSON: " and the position and reason,
// never an excerpt of the body).
struct JsonBody {
  std::optional<nlohmann::json> value;
  std::optional<ServerError> rejection;
};
web::asio::awaitable<JsonBody> read_json_body(web::RequestContext& ctx);

template <Record T>
web::Extracted<T> check_record(T record) {
  auto errors = T::schema().validate(record);
  if (!errors.empty()) return into_response(ServerError::validate_failed(std::move(errors)));
  return record;
}

}  // namespace tpls::validate

namespace web {

template <tpls::validate::Record T>
struct FromRequest<tpls::validate::ValidatedPath<T>> {
  static Extracted<tpls::validate::ValidatedPath<T>> extract(RequestContext& ctx) {
    using namespace tpls::validate;
    auto pairs = path_pairs(ctx);
    if (!pairs.ok()) {
      return into_response(ServerError::invalid_path("Invalid URL: " + pairs.error().one_line()));
    }
    T record{};
    if (auto st = T::schema().read_pairs(record, *pairs); !st.ok()) {
      return into_response(ServerError::invalid_path("Invalid URL: " + st.error().one_line()));
    }
    auto checked = check_record(std::move(record));
    if (checked.index() == 1) return std::get<1>(std::move(checked));
    return ValidatedPath<T>{{std::get<0>(std::move(checked))}};
  }
};

template <tpls::validate::Record T>
struct FromRequest<tpls::validate::ValidatedQuery<T>> {
  static Extracted<tpls::validate::ValidatedQuery<T>> extract(RequestContext& ctx) {
    using namespace tpls::validate;
    T record{};
    if (auto st = T::schema().read_pairs(record, query_pairs(ctx)); !st.ok()) {
      return into_response(ServerError::invalid_query("Failed to deserialize query string: " +
                                                      st.error().one_line()));
    }
    auto checked = check_record(std::move(record));
    if (checked.index() == 1) return std::get<1>(std::move(checked));
    return ValidatedQuery<T>{{std::get<0>(std::move(checked))}};
  }
};

template <tpls::validate::Record T>
struct FromRequest<tpls::validate::ValidatedJsonBody<T>> {
  static constexpr bool kReadsBody = true;
  static asio::awaitable<Extracted<tpls::validate::ValidatedJsonBody<T>>> extract(
      RequestContext& ctx) {
    using namespace tpls::validate;
    JsonBody body = co_await read_json_body(ctx);
    if (body.rejection) co_return into_response(std::move(*body.rejection));
    T record{};
    if (auto st = T::schema().read_json(record, *body.value); !st.ok()) {
      co_return into_response(ServerError::invalid_json(
          "Failed to deserialize the JSON body into the target type: " + st.error().one_line()));
    }
    auto checked = check_record(std::move(record));
    if (checked.index() == 1) co_return std::get<1>(std::move(checked));
    co_return ValidatedJsonBody<T>{{std::get<0>(std::move(checked))}};
  }
};

}  // namespace web
