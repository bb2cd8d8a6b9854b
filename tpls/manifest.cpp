/*
 * Parses the asset and image manifests from JSON and builds the HTML tags for the listed assets. A
 * Reader walks the text once, left to right, and the parsing functions steer it with callbacks:
 * object() and array() handle brackets and separators, and the callback must consume exactly one
 * value. An assets manifest nests as {"entrypoints": {"main": {"assets": {"js": ["a.js"]}}}},
 * while an image manifest is one flat map of texts. The first error ends the parse, and finish()
 * must come last to refuse anything left after the value.
 */
#include "tpls/manifest.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "tpls/vellet/functions.hpp"

namespace tpls::manifest {

namespace {

// A strict JSON reader driven by the shape it expects, so that every failure can name
// what was wrong and where ("missing field `assets` at line 3 column 5"), and a record
// member given twice is noticed (a tree reader keeps the last one silently).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  base::Error error(std::string_view what) const {
    return base::Error(fmt::format("{} at line {} column {}", what, line_, column_));
  }

  void skip_blanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  // The '\0' given at the end matches no JSON token, so callers can compare without a bounds
  // check; at_end() tells it from a real zero byte in the text.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  base::Status finish() {
    skip_blanks();
    if (!at_end()) return error("trailing characters");
    return {};
  }

  // `{ "key": value, ... }`; `member(key)` reads the value. The caller has checked '{'.
  template <class Member>
  base::Status object(Member&& member) {
    advance();
    skip_blanks();
    if (peek() == '}') {
      advance();
      return {};
    }
    while (true) {
      skip_blanks();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != '"') return error("key must be a string");
      std::string key = KIV_TRY(string());
      skip_blanks();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      advance();
      skip_blanks();
      // Blanks are skipped before the callback runs, so it can look at the first character of its
      // value straight away.
      KIV_TRY(member(key));
      skip_blanks();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == '}') {
        advance();
        return {};
      }
      if (peek() != ',') return error("expected `,` or `}`");
      advance();
      skip_blanks();
      // Checked here to get its own message; the next round would otherwise report the brace as
      // "key must be a string".
      if (peek() == '}') return error("trailing comma");
    }
  }

  // `[ value, ... ]`; `element(index)` reads each value. The caller has checked '['.
  template <class Element>
  base::Status array(Element&& element) {
    advance();
    skip_blanks();
    if (peek() == ']') {
      advance();
      // An empty list returns without calling `element`, so a caller that needs an element has to
      // count the calls itself.
      return {};
    }
    for (size_t index = 0;; ++index) {
      skip_blanks();
      if (at_end()) return error("EOF while parsing a list");
      KIV_TRY(element(index));
      skip_blanks();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ']') {
        advance();
        return {};
      }
      if (peek() != ',') return error("expected `,` or `]`");
      advance();
      skip_blanks();
      if (peek() == ']') return error("trailing comma");
    }
  }

  // A quoted text with its escapes decoded. The caller has checked '"'.
  base::Result<std::string> string() {
    advance();
    std::string out;
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        break;
      }
      // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
      // negative there and pass for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      advance();
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return error("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          KIV_TRY(unicode_escape(out));
          break;
        default:
          return error("invalid escape");
      }
    }
    // Raw bytes are copied one at a time without a look at their sequence, so UTF-8 is checked
    // once on the whole decoded text.
    if (!base::valid_utf8(out)) return error("invalid unicode code point");
    return out;
  }

  // Reads any value and describes it as an unexpected one: "integer `1`", "map", ...
  base::Result<std::string> describe_value() {
    char c = peek();
    if (c == '"') return fmt::format("string {:?}", KIV_TRY(string()));
    if (c == '{') {
      KIV_TRY(skip_value());
      return std::string("map");
    }
    if (c == '[') {
      KIV_TRY(skip_value());
      return std::string("sequence");
    }
    if (c == 't' || c == 'f') {
      bool b = c == 't';
      KIV_TRY(word(b ? "true" : "false"));
      return fmt::format("boolean `{}`", b);
    }
    if (c == 'n') {
      KIV_TRY(word("null"));
      return std::string("null");
    }
    // Whatever starts no other kind of value ends up here, the end of the text included, and
    // number() refuses it with "expected value".
    auto [text, integral] = KIV_TRY(number());
    return fmt::format("{} `{}`", integral ? "integer" : "floating point", text);
  }

  // "invalid type: <what the value is>, expected <expected>" after reading the value.
  base::Error invalid_type(std::string_view expected) {
    auto described = describe_value();
    if (!described.ok()) return std::move(described).error();
    return error(fmt::format("invalid type: {}, expected {}", *described, expected));
  }

  // Skipped values are still parsed in full, so bad syntax inside an unknown member fails the
  // manifest. Nested objects and lists recurse through object() and array().
  base::Status skip_value() {
    char c = peek();
    if (at_end()) return error("EOF while parsing a value");
    if (c == '{') return object([&](const std::string&) { return skip_value(); });
    if (c == '[') return array([&](size_t) { return skip_value(); });
    if (c == '"') {
      KIV_TRY(string());
      return {};
    }
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    KIV_TRY(number());
    return {};
  }

 private:
  // Must not be called at the end of the text, since it reads the current character. All movement
  // goes through here, which keeps line and column in step with the position.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  base::Status word(std::string_view w) {
    // Only the word's own length is compared, so "truex" passes here and the caller then refuses
    // the "x" where it expects a separator or the end.
    if (text_.substr(pos_, w.size()) != w) return error("expected value");
    for (size_t i = 0; i < w.size(); ++i) advance();
    return {};
  }

  // The number's text and whether it has neither fraction nor exponent.
  base::Result<std::pair<std::string, bool>> number() {
    size_t start = pos_;
    auto digits = [&] {
      size_t n = 0;
      while (peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (peek() == '-') advance();
    // A leading zero stands alone as JSON demands: "[01]" reads 0, and array() then refuses the 1
    // with "expected `,` or `]`".
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      return error("expected value");
    }
    bool integral = true;
    if (peek() == '.') {
      advance();
      integral = false;
      if (digits() == 0) return error("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      advance();
      integral = false;
      if (peek() == '+' || peek() == '-') advance();
      if (digits() == 0) return error("invalid number");
    }
    // The text is kept as written rather than converted, so no number can overflow and messages
    // quote it unchanged, such as "1e5".
    return std::pair<std::string, bool>(std::string(text_.substr(start, pos_ - start)), integral);
  }

  base::Result<unsigned> hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = peek();
      unsigned d;
      if (h >= '0' && h <= '9') {
        d = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return error("invalid escape");
      }
      advance();
      // Each digit shifts the earlier ones by four bits: "00e9" goes through 0, 0 and 14 to 233.
      v = v * 16 + d;
    }
    return v;
  }

  base::Status unicode_escape(std::string& out) {
    unsigned cp = KIV_TRY(hex4());
    // Characters above U+FFFF are written as two escapes, a leading and a trailing surrogate;
    // either one alone is no character and is refused.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return error("lone leading surrogate in hex escape");
      advance();
      advance();
      unsigned low = KIV_TRY(hex4());
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return error("lone trailing surrogate in hex escape");
    }
    base::append_utf8(out, cp);
    return {};
  }

  // A view of the caller's bytes, which must outlive the reader; decoded texts are copies.
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
};

// A record with one member, `field`, read by `read_field`: an object (other members
// skipped, `field` required and given once) or a one-element array holding its value.
template <class ReadField>
base::Status record(Reader& in, std::string_view name, std::string_view field,
                    ReadField&& read_field) {
  in.skip_blanks();
  if (in.at_end()) return in.error("EOF while parsing a value");
  if (in.peek() == '{') {
    bool seen = false;
    KIV_TRY(in.object([&](const std::string& key) -> base::Status {
      if (key != field) return in.skip_value();
      // Refused before the second value is read, so the position points at that value's start.
      if (seen) return in.error(fmt::format("duplicate field `{}`", field));
      seen = true;
      return read_field();
    }));
    if (!seen) return in.error(fmt::format("missing field `{}`", field));
    return {};
  }
  if (in.peek() == '[') {
    size_t count = 0;
    // The array form leaves out the field name: [{"js": []}] reads the same as {"assets": {"js":
    // []}}. A second element is refused as soon as it starts.
    KIV_TRY(in.array([&](size_t index) -> base::Status {
      if (index > 0) return in.error("trailing characters");
      ++count;
      return read_field();
    }));
    if (count == 0) {
      return in.error(fmt::format("invalid length 0, expected struct {} with 1 element", name));
    }
    return {};
  }
  return in.invalid_type(fmt::format("struct {}", name));
}

base::Result<std::vector<std::string>> read_texts(Reader& in) {
  // Expects the reader to be on the value already, as object() leaves it for its callback.
  if (in.peek() != '[') return in.invalid_type("a sequence");
  std::vector<std::string> texts;
  KIV_TRY(in.array([&](size_t) -> base::Status {
    if (in.peek() != '"') return in.invalid_type("a string");
    texts.push_back(KIV_TRY(in.string()));
    return {};
  }));
  return texts;
}

base::Result<Assets> read_assets(Reader& in) {
  Assets out;
  KIV_TRY(record(in, "Assets", "assets", [&]() -> base::Status {
    if (in.peek() != '{') return in.invalid_type("a map");
    return in.object([&](const std::string& key) -> base::Status {
      auto type = asset_type_from(key);
      // Unlike a record, which skips members it doesn't know, this map refuses any key but the two
      // asset types.
      if (!type) return in.error(fmt::format("unknown variant `{}`, expected `js` or `css`", key));
      // A type given twice in this map is no error: the later list replaces the earlier one.
      out.assets[*type] = KIV_TRY(read_texts(in));
      return {};
    });
  }));
  return out;
}

}  // namespace

// The match is exact, so "JS" or ".js" gives nothing.
std::optional<AssetType> asset_type_from(std::string_view text) {
  if (text == "js") return AssetType::Js;
  if (text == "css") return AssetType::Css;
  return std::nullopt;
}

base::Result<std::string> Assets::to_html(AssetType type,
                                          std::optional<std::string_view> cdn) const {
  // Worked out before the lookup, so a `cdn` that cdn_prefix refuses is an error even when there
  // are no files of this type.
  std::string prefix = KIV_TRY(vellet::cdn_prefix(cdn));
  auto list = assets.find(type);
  if (list == assets.end()) return std::string();
  std::string out;
  // An estimate of 200 bytes a tag to save reallocations, not a limit; the text still grows past
  // it.
  out.reserve(200 * list->second.size());
  for (const std::string& file : list->second) {
    // Rooted paths and full URLs stay as they are, "//host/a.js" included because it starts with a
    // slash. Other names are joined directly to the prefix, with no separator added here.
    bool own_url = !file.empty() && (file.starts_with("/") || file.starts_with("http://") ||
                                     file.starts_with("https://"));
    std::string url = own_url ? file : prefix + file;
    if (type == AssetType::Css) {
      out += "<link rel=\"stylesheet\" href=\"" + url + "\"></link>";
    } else {
      // With async, scripts run as each one arrives, so the order of the list is not an order of
      // execution.
      out += "<script async src=\"" + url + "\"></script>";
    }
  }
  return out;
}

base::Result<AssetsManifest> AssetsManifest::from_slice(std::string_view bytes) {
  Reader in(bytes);
  AssetsManifest out;
  KIV_TRY(record(in, "AssetsManifest", "entrypoints", [&]() -> base::Status {
    if (in.peek() != '{') return in.invalid_type("a map");
    return in.object([&](const std::string& section) -> base::Status {
      out.entrypoints[section] = KIV_TRY(read_assets(in));
      return {};
    });
  }));
  // Without this, text after the closing bracket would be ignored and a damaged manifest accepted.
  KIV_TRY(in.finish());
  return out;
}

base::Status ImageManifest::init_from(std::string_view bytes) {
  Reader in(bytes);
  // Filled on the side and moved into `images` only once the whole text has parsed, so a failure
  // leaves the earlier images untouched. On success they are replaced, not merged: "{}" empties
  // the map.
  std::map<std::string, std::string> read;
  in.skip_blanks();
  if (in.at_end()) return in.error("EOF while parsing a value");
  if (in.peek() != '{') return in.invalid_type("a map");
  KIV_TRY(in.object([&](const std::string& key) -> base::Status {
    if (in.peek() != '"') return in.invalid_type("a string");
    read[key] = KIV_TRY(in.string());
    return {};
  }));
  KIV_TRY(in.finish());
  images = std::move(read);
  return {};
}

}  // namespace tpls::manifest
