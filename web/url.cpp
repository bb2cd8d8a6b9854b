/*
 * Turns form-encoded text into name and value pairs. parse_form cuts the raw text first and only
 * then passes each half through percent_decode and utf8_lossy, so an escaped "&" or "=" stays part
 * of its name or value, and a character spelled by several escapes is checked as whole bytes.
 */
#include "web/url.hpp"

#include "base/utf8.hpp"

namespace web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: for "%4" the test is 0 + 2 < 2, so the "%" is copied
    // as it is.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    base::Utf8Sequence seq = base::utf8_sequence(bytes);
    if (seq.ok) {
      out.append(bytes.substr(0, seq.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The length must be nonzero for a failed sequence too, or the loop would not end.
    bytes.remove_prefix(seq.length);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // After a trailing "&", pos equals the size; substr still accepts that and gives an empty piece.
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    std::string_view piece = text.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
      out.emplace_back(utf8_lossy(percent_decode(name, true)),
                       utf8_lossy(percent_decode(value, true)));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

}  // namespace web
