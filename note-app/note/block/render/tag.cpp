/*
 * Turns tags and attributes into HTML text, appending to a string the caller owns. An opening tag
 * asks its attributes to render themselves, and each goes through a check of its name, a check of
 * its value, and then escaping. A refused attribute adds nothing, so the tag around it stays well
 * formed. No state is kept between calls.
 */
#include "note-app/note/block/render/tag.hpp"

#include "base/utf8.hpp"

namespace roro_vor::note::block::render::tag {

namespace {

// Plain range checks do not depend on the locale and reject bytes of 0x80 and above, even where
// char is signed.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool url_attr(std::string_view key) {
  return base::iequals_ascii(key, "href") || base::iequals_ascii(key, "src") ||
         base::iequals_ascii(key, "data-src");
}

// The address as a browser reads it: without the tabs and line breaks it ignores
// anywhere, and without leading C0 controls and spaces.
std::string browser_view(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Applies only until the first kept character, so inner spaces stay. The cast keeps bytes of
    // 0x80 and above from comparing as negative and being dropped.
    if (out.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    out.push_back(c);
  }
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

void escape_html(std::string& out, std::string_view text) {
  // Start of the run not yet copied. For `a<b`, the `<` at 1 appends "a" and "&lt;" and moves this
  // to 2; the final append adds "b".
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view ref;
    switch (text[i]) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        ref = "&quot;";
        break;
      case '\'':
        ref = "&#x27;";
        break;
      case '/':
        ref = "&#x2F;";
        break;
      default:
        // Continues the for loop, so ordinary characters are left for the next bulk append.
        continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(ref);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

std::string escape_html(std::string_view text) {
  std::string out;
  escape_html(out, text);
  return out;
}

bool safe_attr_name(std::string_view key) {
  if (key.empty() || !ascii_alpha(key[0])) return false;
  for (char c : key) {
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '_' && c != ':' && c != '.' && c != '-') {
      return false;
    }
  }
  return !starts_with_ascii_ci(key, "on");
}

bool safe_attr_value(std::string_view key, std::string_view value) {
  if (!url_attr(key)) return true;
  std::string seen = browser_view(value);
  size_t colon = seen.find(':');
  if (colon == std::string::npos) return true;
  // A ":" after the first "/", "?" or "#" is part of a scheme-less address.
  size_t end = seen.find_first_of("/?#");
  if (end != std::string::npos && end < colon) return true;
  // A view into `seen`, which must therefore stay a named local for as long as the scheme is used.
  std::string_view scheme = std::string_view(seen).substr(0, colon);
  if (base::iequals_ascii(scheme, "http") || base::iequals_ascii(scheme, "https") ||
      base::iequals_ascii(scheme, "mailto")) {
    return true;
  }
  // Other keys have returned by now, so this allows image data for src and data-src only.
  return !base::iequals_ascii(key, "href") && starts_with_ascii_ci(seen, "data:image/");
}

void write_attr(std::string& out, std::string_view key, std::string_view value) {
  // Both checks come before the first append, so a refusal leaves `out` untouched.
  if (!safe_attr_name(key) || !safe_attr_value(key, value)) return;
  out.push_back(' ');
  out.append(key);
  out.append("=\"");
  escape_html(out, value);
  out.push_back('"');
}

void write_attr_raw(std::string& out, std::string_view key, std::string_view value) {
  if (!safe_attr_name(key)) return;
  out.push_back(' ');
  out.append(key);
  out.append("=\"");
  out.append(value);
  out.push_back('"');
}

void Tag::render_opening(std::string& out) const {
  out.push_back('<');
  out.append(name);
  if (attrs) attrs->render(out);
  if (self_close) out.append(" /");
  out.push_back('>');
}

}  // namespace roro_vor::note::block::render::tag

namespace roro_vor::note::block::render::attr {

void Attr::render(std::string& out) const {
  // Null, array and object values match neither branch and are skipped; a number 3 under "width"
  // gives ` width="3"`.
  for (const auto& [key, value] : entries_) {
    if (value.is_string()) {
      tag::write_attr(out, key, value.get_ref<const std::string&>());
    } else if (value.is_boolean() || value.is_number()) {
      // JSON text of a number or boolean has nothing to escape.
      tag::write_attr(out, key, value.dump());
    }
  }
}

}  // namespace roro_vor::note::block::render::attr
