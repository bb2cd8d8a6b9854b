#include "template-engine/context.hpp"

#include <charconv>

namespace vellet::context {

void Context::extend(Context other) {
  for (auto& [name, value] : other.data_) data_.insert_or_assign(name, std::move(value));
}

Value Context::into_json() && { return Value(std::move(data_)); }

errors::Result<Context> Context::from_value(Value value) {
  Object* object = value.as_object();
  if (object == nullptr) {
    return errors::Error::msg(
        "Creating a Context from a Value/Serialize requires it being a JSON object");
  }
  Context out;
  out.data_ = std::move(*object);
  return out;
}

const Value* Context::get(std::string_view name) const {
  if (data_.size() <= 8) {
    // A few entries: lengths first is cheaper than the tree's string comparisons.
    for (const auto& [k, v] : data_) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  auto it = data_.find(name);
  return it == data_.end() ? nullptr : &it->second;
}

namespace {

// The shortest digits that read back as `d`, laid out without an exponent: 1e21 is a 1
// and 21 zeros, 2^64 is 18446744073709552000 (not its exact 18446744073709551616).
void append_float(std::string& out, double d) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  std::string digits;  // the significant digits without the point
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The value is 0.digits x 10^(exponent + 1).
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

}  // namespace

void append_number(std::string& out, const Value& number) {
  char buf[24];
  std::to_chars_result res{};
  if (const auto* u = number.as_unsigned()) {
    res = std::to_chars(buf, buf + sizeof buf, *u);
  } else if (const auto* i = number.as_signed()) {
    res = std::to_chars(buf, buf + sizeof buf, *i);
  } else if (const auto* d = number.as_float()) {
    append_float(out, *d);
    return;
  } else {
    return;
  }
  out.append(buf, res.ptr);
}

namespace {

errors::Result<void> render_array(const Array& array, Writer& out) {
  KIV_TRY(out.write("["));
  bool first = true;
  for (const Value& element : array) {
    if (!first) KIV_TRY(out.write(", "));
    first = false;
    KIV_TRY(render(element, out));
  }
  return out.write("]");
}

}  // namespace

errors::Result<void> render(const Value& value, Writer& out) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Bool:
      return out.write(*value.as_bool() ? "true" : "false");
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float: {
      std::string text;
      append_number(text, value);
      return out.write(text);
    }
    case Value::Kind::String:
      return out.write(*value.as_string());
    case Value::Kind::List:
      return render_array(*value.as_array(), out);
    case Value::Kind::Map:
      return out.write("[object]");
  }
  return {};
}

std::string get_json_pointer(std::string_view key) {
  std::string out = "/";
  if (key.find('"') == std::string_view::npos) {
    out.reserve(key.size() + 1);
    for (char c : key) out += c == '.' ? '/' : c;
    return out;
  }
  // Segments are the matches of `"[^"]*"|[^.]+`, left to right: a quoted run when a
  // closing quote follows, else a maximal run of non-dots; dots between them are
  // skipped. Leading and trailing quotes are stripped from each segment.
  bool first = true;
  std::size_t pos = 0;
  while (pos < key.size()) {
    std::size_t end;
    if (key[pos] == '"' && key.find('"', pos + 1) != std::string_view::npos) {
      end = key.find('"', pos + 1) + 1;
    } else if (key[pos] != '.') {
      end = key.find('.', pos);
      if (end == std::string_view::npos) end = key.size();
    } else {
      ++pos;
      continue;
    }
    std::string_view segment = key.substr(pos, end - pos);
    while (!segment.empty() && segment.front() == '"') segment.remove_prefix(1);
    while (!segment.empty() && segment.back() == '"') segment.remove_suffix(1);
    if (!first) out += '/';
    first = false;
    out.append(segment);
    pos = end;
  }
  return out;
}

}  // namespace vellet::context
