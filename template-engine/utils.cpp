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

// Where the first byte at or after `i` that needs an entity is, or `text.size()`. Most
// text needs none: sixteen bytes are compared at a time where the processor can.
std::size_t next_special(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quot = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  const __m128i slash = _mm_set1_epi8('/');
  // One bit per byte of the sixteen at `at` that needs an entity.
  auto hits = [&](std::size_t at) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(chunk, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, gt), _mm_cmpeq_epi8(chunk, quot))),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, apos), _mm_cmpeq_epi8(chunk, slash)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (text.size() >= 16) {
    for (; i + 16 <= text.size(); i += 16) {
      if (unsigned mask = hits(i)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == text.size()) return i;
    // The rest: the last sixteen bytes, without those already looked at.
    std::size_t last = text.size() - 16;
    unsigned mask = hits(last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : text.size();
  }
#endif
  for (; i < text.size(); ++i) {
    if (kEntities.length[static_cast<unsigned char>(text[i])] != 0) return i;
  }
  return text.size();
}

}  // namespace

void escape_html_into(std::string& out, std::string_view text) {
  std::size_t first = next_special(text, 0);
  if (first == text.size()) {
    out.append(text);
    return;
  }
  std::size_t run = first;  // start of the bytes not yet copied
  if (text.size() > 4096) {
    // A long text grows the output piece by piece, never by more than it needs.
    out.append(text.data(), first);
    for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      out.append(text.data() + run, i - run);
      out.append(kEntities.entity[c], kEntities.length[c]);
      run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    return;
  }
  // A short one gets room for the worst case once, is copied in place and the rest cut
  // off: one growth of the output instead of one per piece.
  std::size_t at = out.size();
  out.resize(at + first + (text.size() - first) * 6);
  char* to = out.data() + at;
  std::memcpy(to, text.data(), first);
  to += first;
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    std::memcpy(to, text.data() + run, i - run);
    to += i - run;
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::memcpy(to, kEntities.entity[c], kEntities.length[c]);
    to += kEntities.length[c];
    run = i + 1;
  }
  std::memcpy(to, text.data() + run, text.size() - run);
  to += text.size() - run;
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace vellet::utils
