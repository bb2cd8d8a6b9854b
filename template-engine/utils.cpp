#include "template-engine/utils.hpp"

#include <cstdint>
#include <cstring>

namespace vellet::utils {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  escape_html_into(out, text);
  return out;
}

namespace {

// The entity of each byte that needs one, else null.
struct EntityTable {
  const char* entity[256] = {};
  unsigned char length[256] = {};
  constexpr EntityTable() {
    set('&', "&amp;", 5);
    set('<', "&lt;", 4);
    set('>', "&gt;", 4);
    set('"', "&quot;", 6);
    set('\'', "&#x27;", 6);
    set('/', "&#x2F;", 6);
  }
  constexpr void set(unsigned char c, const char* e, unsigned char n) {
    entity[c] = e;
    length[c] = n;
  }
};
constexpr EntityTable kEntities;

}  // namespace

void escape_html_into(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kEntities.length[c] == 0) continue;
    out.append(text.data() + run, i - run);
    out.append(kEntities.entity[c], kEntities.length[c]);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::size_t utf8_valid_up_to(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Rendered output is mostly ASCII: skip eight such bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return i;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return n;
}

}  // namespace vellet::utils
