#include "template-engine/builtins/filters/string.hpp"

#include <locale.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.hpp"
#include "template-engine/builtins/regex.hpp"
#include "template-engine/builtins/slug.hpp"
#include "template-engine/builtins/unicode.hpp"
#include "template-engine/filter_utils.hpp"
#include "template-engine/renderer/graphemes.hpp"
#include "template-engine/renderer/internal_fault.hpp"
#include "template-engine/utils.hpp"

namespace vellet::builtins::filters::string {

using errors::Error;
using errors::Result;
using filter_utils::AsF64;
using filter_utils::AsI64;
using filter_utils::AsString;
using filter_utils::AsU32;
using filter_utils::AsUsize;

namespace {

Result<std::string_view> text_of(std::string_view filter, const Value& value) {
  return filter_utils::value_as<AsString>(filter, value);
}

// A required string argument; missing: "Filter `{filter}` expected an arg called `{name}`".
Result<std::string_view> required_text(std::string_view filter, const Arguments& args,
                                       std::string_view name) {
  auto read = KIV_TRY(filter_utils::arg_as<AsString>(filter, args, name));
  if (!read)
    return Error::msg(fmt::format("Filter `{}` expected an arg called `{}`", filter, name));
  return *read;
}

// Every `from` in `text` replaced by `to`, left to right, without overlap; an empty
// `from` matches before every character and at the end. Nothing when the result grows
// past `limit` bytes.
std::optional<std::string> replace_all(std::string_view text, std::string_view from,
                                       std::string_view to, std::size_t limit = std::string::npos) {
  std::string out;
  std::size_t start = 0;  // the text before this is done
  while (start <= text.size()) {
    std::size_t at = from.empty() ? start : text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    if (out.size() > limit) return std::nullopt;
    if (from.empty()) {
      if (at == text.size()) return out;
      std::size_t next = at;
      unicode::next_code_point(text, next);
      out.append(text.substr(at, next - at));
      start = next;
    } else {
      start = at + from.size();
    }
  }
  out.append(text.substr(start));
  if (out.size() > limit) return std::nullopt;
  return out;
}

// The patterns of `trim_start_matches`, `trim_end_matches` and `split` may write a line
// feed and a tab as backslash escapes; nothing else is unescaped.
std::string unescape_pattern(std::string_view pat) {
  return *replace_all(*replace_all(pat, "\\n", "\n"), "\\t", "\t");
}

// Built once, on first use, and never freed: renders may still run while the process
// exits.
const std::shared_ptr<const regex::Regex>* builtin_regex(const char* pattern) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled.ok()) renderer::internal_fault("a built-in regular expression does not compile");
  return new std::shared_ptr<const regex::Regex>(std::move(*compiled));
}

// Whitespace between two tags.
const regex::Regex& SPACELESS_RE() {
  static const auto* re = builtin_regex(R"(>\p{White_Space}+<)");
  return **re;
}

// A comment on one line (the dot stops at a line feed), else a tag, which may span lines.
const regex::Regex& STRIPTAGS_RE() {
  static const auto* re = builtin_regex(R"((<!--.*?-->|<[^>]*>))");
  return **re;
}

using CharTest = bool (*)(unsigned char);

// Percent-encoding (RFC 3986, section 2.1) of every byte that `keep` refuses.
std::string percent_encode(std::string_view text, CharTest keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_url_kept(unsigned char c) {
  return is_ascii_alnum(c) || c == '%' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

// The decimal float syntax of `float`: a sign, digits with an optional point and
// fraction (a digit on at least one side), an optional exponent; or inf, infinity or nan
// in any case, signed or not. Anything else gives nothing.
std::optional<double> parse_decimal_float(std::string_view text) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  bool negative = at(i) == '-';
  if (at(i) == '+' || at(i) == '-') ++i;
  const std::string rest = base::ascii_lower(text.substr(i));
  if (rest == "inf" || rest == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (rest == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0;
  while (is_digit(at(i))) ++i, ++digits;
  if (at(i) == '.') {
    ++i;
    while (is_digit(at(i))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (at(i) == 'e' || at(i) == 'E') {
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    if (!is_digit(at(i))) return std::nullopt;
    while (is_digit(at(i))) ++i;
  }
  if (i != text.size()) return std::nullopt;
  // The syntax is checked; strtod in the C locale reads it with correct rounding and
  // gives an infinity or zero when the exponent is out of range.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// A float truncated toward zero into the signed 64-bit range, bounded at its ends.
std::int64_t truncate_to_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

// An integer in `base` (2 to 36): a sign, then one or more digits of the base; nothing
// on any other character or when the value leaves the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text, std::uint32_t base) {
  if (base < 2 || base > 36) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate the magnitude; the negative range holds one more than the positive.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::uint32_t>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::uint32_t>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

}  // namespace

Result<Value> upper(const Value& value, const Arguments&) {
  return Value(KIV_TRY(unicode::to_upper(KIV_TRY(text_of("upper", value)))));
}

Result<Value> lower(const Value& value, const Arguments&) {
  return Value(KIV_TRY(unicode::to_lower(KIV_TRY(text_of("lower", value)))));
}

Result<Value> trim(const Value& value, const Arguments&) {
  return Value(unicode::trim(KIV_TRY(text_of("trim", value))));
}

Result<Value> trim_start(const Value& value, const Arguments&) {
  return Value(unicode::trim_start(KIV_TRY(text_of("trim_start", value))));
}

Result<Value> trim_end(const Value& value, const Arguments&) {
  return Value(unicode::trim_end(KIV_TRY(text_of("trim_end", value))));
}

Result<Value> trim_start_matches(const Value& value, const Arguments& args) {
  std::string_view text = KIV_TRY(text_of("trim_start_matches", value));
  std::string pat = unescape_pattern(KIV_TRY(required_text("trim_start_matches", args, "pat")));
  if (!pat.empty()) {
    while (text.starts_with(pat)) text.remove_prefix(pat.size());
  }
  return Value(text);
}

Result<Value> trim_end_matches(const Value& value, const Arguments& args) {
  std::string_view text = KIV_TRY(text_of("trim_end_matches", value));
  std::string pat = unescape_pattern(KIV_TRY(required_text("trim_end_matches", args, "pat")));
  if (!pat.empty()) {
    while (text.ends_with(pat)) text.remove_suffix(pat.size());
  }
  return Value(text);
}

Result<Value> truncate(const Value& value, const Arguments& args) {
  std::string_view text = KIV_TRY(text_of("truncate", value));
  std::uint64_t length = KIV_TRY(filter_utils::arg_or<AsUsize>("truncate", args, "length", 255));
  std::string_view end =
      KIV_TRY(filter_utils::arg_or<AsString>("truncate", args, "end", "\u2026"));
  // Clusters are at least one byte: a text no longer than `length` bytes stays whole.
  if (text.size() <= length) return Value(text);
  std::vector<std::size_t> ends = KIV_TRY(renderer::grapheme_ends(text));
  if (ends.size() <= length) return Value(text);
  std::size_t cut = length == 0 ? 0 : ends[length - 1];
  std::string out(text.substr(0, cut));
  out.append(end);
  return Value(std::move(out));
}

Result<Value> wordcount(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("wordcount", value));
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    bool space = unicode::is_white_space(unicode::next_code_point(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return Value(words);
}

Result<Value> replace(const Value& value, const Arguments& args) {
  std::string_view text = KIV_TRY(text_of("replace", value));
  std::string_view from = KIV_TRY(required_text("replace", args, "from"));
  std::string_view to = KIV_TRY(required_text("replace", args, "to"));
  // Each replacement may add to the text: the result is checked as it grows.
  auto out = replace_all(text, from, to, filter_utils::kMaxResultBytes);
  if (!out) {
    return filter_utils::too_large("The replaced text", filter_utils::kMaxResultBytes, "bytes");
  }
  return Value(std::move(*out));
}

Result<Value> capitalize(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("capitalize", value));
  if (text.empty()) return Value(std::string());
  std::size_t first_end = 0;
  unicode::next_code_point(text, first_end);
  std::string out = KIV_TRY(unicode::to_upper(text.substr(0, first_end)));
  out += KIV_TRY(unicode::to_lower(text.substr(first_end)));
  return Value(std::move(out));
}

Result<Value> title(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("title", value));
  // Each maximal run of word characters is a word: its first character raised, the rest
  // lowered; everything between words is copied.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    bool word = unicode::is_word_char(unicode::next_code_point(text, pos));
    if (!word) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    std::size_t first_end = pos;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      if (!unicode::is_word_char(unicode::next_code_point(text, next))) break;
      end = next;
    }
    out += KIV_TRY(unicode::to_upper(text.substr(start, first_end - start)));
    out += KIV_TRY(unicode::to_lower(text.substr(first_end, end - first_end)));
    pos = end;
  }
  return Value(std::move(out));
}

Result<Value> linebreaksbr(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("linebreaksbr", value));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<br>";
      ++i;
    } else if (text[i] == '\n') {
      out += "<br>";
    } else {
      out += text[i];
    }
  }
  return Value(std::move(out));
}

Result<Value> striptags(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("striptags", value));
  return Value(KIV_TRY(STRIPTAGS_RE().replace_all(text, "")));
}

Result<Value> spaceless(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("spaceless", value));
  return Value(KIV_TRY(SPACELESS_RE().replace_all(text, "><")));
}

Result<Value> urlencode(const Value& value, const Arguments&) {
  return Value(percent_encode(KIV_TRY(text_of("urlencode", value)), &is_url_kept));
}

Result<Value> urlencode_strict(const Value& value, const Arguments&) {
  return Value(percent_encode(KIV_TRY(text_of("urlencode_strict", value)), &is_ascii_alnum));
}

Result<Value> escape(const Value& value, const Arguments&) {
  return Value(utils::escape_html(KIV_TRY(text_of("escape_html", value))));
}

Result<Value> escape_xml(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("escape_xml", value));
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return Value(std::move(out));
}

Result<Value> slugify(const Value& value, const Arguments&) {
  return Value(slug::slugify(KIV_TRY(text_of("slugify", value))));
}

Result<Value> addslashes(const Value& value, const Arguments&) {
  std::string_view text = KIV_TRY(text_of("addslashes", value));
  // One pass gives what doubling backslashes first and then escaping both quotes gives.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '\'') out += '\\';
    out += c;
  }
  return Value(std::move(out));
}

Result<Value> split(const Value& value, const Arguments& args) {
  std::string_view text = KIV_TRY(text_of("split", value));
  std::string pat = unescape_pattern(KIV_TRY(required_text("split", args, "pat")));
  Array pieces;
  if (pat.empty()) {
    // Before the first character, each character, after the last.
    pieces.emplace_back(std::string());
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t start = pos;
      unicode::next_code_point(text, pos);
      pieces.emplace_back(text.substr(start, pos - start));
    }
    pieces.emplace_back(std::string());
    return Value(std::move(pieces));
  }
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(pat, start)) != std::string_view::npos;) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + pat.size();
  }
  pieces.emplace_back(text.substr(start));
  return Value(std::move(pieces));
}

Result<Value> int_(const Value& value, const Arguments& args) {
  std::int64_t fallback = KIV_TRY(filter_utils::arg_or<AsI64>("int", args, "default", 0));
  std::uint32_t base = KIV_TRY(filter_utils::arg_or<AsU32>("int", args, "base", 10));
  if (value.is_number()) return Value(truncate_to_i64(value.to_float()));
  const std::string* s = value.as_string();
  if (s == nullptr) return Error::msg("Filter `int` received an unexpected type");
  std::string_view text = unicode::trim(*s);
  std::string_view prefix = base == 16 ? "0x" : base == 8 ? "0o" : base == 2 ? "0b" : "";
  if (!prefix.empty()) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  if (auto parsed = parse_integer(text, base)) return Value(*parsed);
  // A base outside 2 to 36 parses nothing and lands here too, giving the default.
  if (text.find('.') != std::string_view::npos) {
    if (auto f = parse_decimal_float(text)) return Value(truncate_to_i64(*f));
  }
  return Value(fallback);
}

Result<Value> float_(const Value& value, const Arguments& args) {
  double fallback = KIV_TRY(filter_utils::arg_or<AsF64>("float", args, "default", 0.0));
  if (value.is_number()) return Value(value.to_float());
  const std::string* s = value.as_string();
  if (s == nullptr) return Error::msg("Filter `float` received an unexpected type");
  // Value(double) turns an infinity or NaN into null.
  return Value(parse_decimal_float(unicode::trim(*s)).value_or(fallback));
}

}  // namespace vellet::builtins::filters::string
