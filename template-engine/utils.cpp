#include "template-engine/utils.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellet::utils {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  escape_html_into(out, text);
  return out;
}

namespace {

// The entity of each byte that needs one, else null; and the same padded to eight
// bytes, so that it can be copied as one word.
struct EntityTable {
  const char* entity[256] = {};
  unsigned char length[256] = {};
  char padded[256][8] = {};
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
    for (unsigned char i = 0; i < n; ++i) padded[c][i] = e[i];
  }
};
constexpr EntityTable kEntities;

#if defined(__SSE2__)
// One bit per byte of the sixteen at `at` that needs an entity.
unsigned specials_at(std::string_view text, std::size_t at) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('&'), is('<')), _mm_or_si128(is('>'), is('"'))),
                             _mm_or_si128(is('\''), is('/')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Calls `found` with the position of each byte that needs an entity, in order. Most
// text needs few: sixteen bytes are looked at a time where the processor can.
template <class F>
void for_each_special(std::string_view text, F&& found) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (text.size() >= 16) {
    for (; i + 16 <= text.size(); i += 16) {
      for (unsigned mask = specials_at(text, i); mask != 0; mask &= mask - 1) {
        found(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      }
    }
    if (i == text.size()) return;
    // The rest: the last sixteen bytes, without those already looked at.
    std::size_t last = text.size() - 16;
    for (unsigned mask = specials_at(text, last) >> (i - last); mask != 0; mask &= mask - 1) {
      found(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
    return;
  }
#endif
  for (; i < text.size(); ++i) {
    if (kEntities.length[static_cast<unsigned char>(text[i])] != 0) found(i);
  }
}

}  // namespace

void escape_html_into(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  if (text.size() > 4096) {
    // A long text grows the output piece by piece, never by more than it needs.
    for_each_special(text, [&](std::size_t i) {
      auto c = static_cast<unsigned char>(text[i]);
      out.append(text.data() + run, i - run);
      out.append(kEntities.entity[c], kEntities.length[c]);
      run = i + 1;
    });
    out.append(text.data() + run, text.size() - run);
    return;
  }
  // A short one gets room for the worst case once (and the two bytes that copying an
  // entity as a word may write past it), is copied in place and the rest cut off: one
  // growth of the output instead of one per piece.
  std::size_t at = out.size();
  out.resize(at + text.size() * 6 + 2);
  char* to = out.data() + at;
  for_each_special(text, [&](std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::memcpy(to, text.data() + run, i - run);
    to += i - run;
    std::memcpy(to, kEntities.padded[c], 8);
    to += kEntities.length[c];
    run = i + 1;
  });
  std::memcpy(to, text.data() + run, text.size() - run);
  to += text.size() - run;
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace vellet::utils
