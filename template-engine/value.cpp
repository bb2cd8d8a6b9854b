/*
 * Carries JSON between text, the JSON library's own value and the engine's `Value`, and prints
 * values as JSON or in diagnostic form. Text is parsed through events: `parse_json` runs the
 * library's parser over a `ValueBuilder`, which assembles the tree on a stack of open containers
 * without an intermediate library value. Output goes the other way, with `to_json` rebuilding the
 * library's value, whose writer then produces the text. `debug` walks the tree itself and borrows
 * only the number format from that writer.
 */
#include "template-engine/value.hpp"

#include <cmath>
#include <memory>

#include "template-engine/debug_text.hpp"

namespace vellet {

Value::Value(double d) {
  // `v_` starts out as null, so skipping the assignment is what turns an infinity or NaN into
  // null.
  if (std::isfinite(d)) v_ = d;
}

double Value::to_float() const {
  switch (kind()) {
    case Kind::Unsigned:
      // Integers above 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
      return static_cast<double>(*as_unsigned());
    case Kind::Signed:
      return static_cast<double>(*as_signed());
    case Kind::Float:
      return *as_float();
    default:
      return 0;
  }
}

Value ValueHandle::into_owned() && {
  if (is_owned()) return std::move(*owned_);
  // The referred value belongs to someone else, so it is copied even though the handle is an
  // rvalue.
  return *ref_;
}

namespace {

// Builds a Value straight from the parser's events, so the number kinds the parser
// reports (unsigned, signed, float) survive as they are.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  // The constructor chooses the kind by sign, so a zero reported as signed is still stored as
  // Unsigned.
  bool number_integer(number_integer_t i) override { return put(Value(std::int64_t{i})); }
  bool number_unsigned(number_unsigned_t u) override { return put(Value(std::uint64_t{u})); }
  bool number_float(number_float_t d, const string_t& text) override {
    // Without this check the `Value` constructor would quietly store null in place of the number.
    // Returning false stops the parser.
    if (!std::isfinite(d)) {
      error_ = "number out of range: " + text;
      return false;
    }
    return put(Value(static_cast<double>(d)));
  }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override {
    stack_.push_back(Open{Value(Object{}), {}});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Open{Value(Array{}), {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Value take() { return std::move(result_); }
  const std::string& error() const { return error_; }

 private:
  // A container whose end has not been seen yet. `key` is the member name waiting for its value;
  // arrays leave it empty. Each level has its own, so a nested object's keys don't disturb the
  // outer one's.
  struct Open {
    Value container;
    std::string key;
  };

  // Places a finished value: as the result when no container is open, else at the end of the
  // innermost array or under the innermost object's pending key. For {"a": [1]}, 1 is appended to
  // the array, the closed array is stored under "a", and the closed object becomes the result.
  bool put(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Open& top = stack_.back();
    if (Array* a = top.container.as_array()) {
      a->push_back(std::move(v));
    } else {
      (*top.container.as_object())[top.key] = std::move(v);
    }
    return true;
  }

  // The container is moved out and popped before `put` runs, so that `put` sees the parent on top,
  // or an empty stack for the outermost container.
  bool close() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> stack_;
  Value result_;
  std::string error_;
};

}  // namespace

errors::Result<Value> parse_json(std::string_view text) {
  ValueBuilder builder;
  // Strict mode also refuses anything but whitespace after the first value, as in "[1] 2".
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok) return errors::Error::msg(builder.error());
  return builder.take();
}

Value from_json(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean:
      return Value(j.get<bool>());
    // A library value may hold a non-negative number as a signed integer; the constructor makes it
    // Unsigned, so it equals the same number parsed from text.
    case T::number_integer:
      return Value(j.get<std::int64_t>());
    case T::number_unsigned:
      return Value(j.get<std::uint64_t>());
    case T::number_float:
      return Value(j.get<double>());
    case T::string:
      return Value(j.get_ref<const std::string&>());
    case T::array: {
      Array out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(from_json(e));
      return Value(std::move(out));
    }
    case T::object: {
      Object out;
      for (const auto& [k, e] : j.items()) out.emplace(k, from_json(e));
      return Value(std::move(out));
    }
    // Null lands here, and so do the library's binary and discarded values, which have no
    // counterpart in `Value`.
    default:
      return Value();
  }
}

nlohmann::json to_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return *v.as_bool();
    case Value::Kind::Unsigned:
      return *v.as_unsigned();
    case Value::Kind::Signed:
      return *v.as_signed();
    case Value::Kind::Float:
      return *v.as_float();
    case Value::Kind::String:
      return *v.as_string();
    case Value::Kind::List: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& e : *v.as_array()) out.push_back(to_json(e));
      return out;
    }
    case Value::Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : *v.as_object()) out[k] = to_json(e);
      return out;
    }
  }
  return nullptr;
}

std::string to_json_text(const Value& v) {
  // An indent of -1 means one line, and false leaves non-ASCII characters unescaped. The `replace`
  // handler matters because the default one throws on invalid UTF-8.
  return to_json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_pretty(const Value& v) {
  return to_json(v).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The default error handler is enough here, since a number contains no string that could be
// ill-formed.
std::string number_json_text(const Value& number) { return to_json(number).dump(); }

std::string debug(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "Null";
    case Value::Kind::Bool:
      return *v.as_bool() ? "Bool(true)" : "Bool(false)";
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float:
      return "Number(" + number_json_text(v) + ")";
    case Value::Kind::String:
      return "String(" + debug_quote(*v.as_string()) + ")";
    case Value::Kind::List: {
      std::string out = "Array [";
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += debug(e);
      }
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [k, e] : *v.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(k) + ": " + debug(e);
      }
      return out + "}";
    }
  }
  return "Null";
}

}  // namespace vellet
