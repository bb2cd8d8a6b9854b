#include "template-engine/renderer/graphemes.hpp"

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace vellet::renderer {

namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};

// One character break iterator per thread, made on first use: opening one loads ICU's
// rules, which costs far more than a split.
UBreakIterator* thread_iterator(UErrorCode& status) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> it(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  return it.get();
}

errors::Error icu_failure(UErrorCode status) {
  return errors::Error::msg(
      fmt::format("Cannot split a text into grapheme clusters: {}", u_errorName(status)));
}

}  // namespace

errors::Result<std::vector<std::size_t>> grapheme_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  if (text.empty()) return ends;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = thread_iterator(status);
  if (it == nullptr || U_FAILURE(status)) return icu_failure(status);
  // A UTF-8 text reports its break positions as byte offsets.
  std::unique_ptr<UText, UTextClose> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  ubrk_setUText(it, utext.get(), &status);
  if (U_FAILURE(status)) return icu_failure(status);
  for (int32_t pos = ubrk_next(it); pos != UBRK_DONE; pos = ubrk_next(it)) {
    ends.push_back(static_cast<std::size_t>(pos));
  }
  return ends;
}

}  // namespace vellet::renderer
