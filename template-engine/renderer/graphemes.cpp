#include "template-engine/renderer/graphemes.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace vellet::renderer {

namespace {

// ICU's character break iterator, reached through the shared library at run time: the
// component's link line does not carry ICU, and these three calls are all it needs.
// ICU suffixes every exported name with its major version ("ubrk_open_72").
struct IcuBreak {
  using Open = void* (*)(int type, const char* locale, const char16_t* text, std::int32_t len,
                         int* status);
  using Next = std::int32_t (*)(void* iterator);
  using Close = void (*)(void* iterator);
  Open open = nullptr;
  Next next = nullptr;
  Close close = nullptr;
  std::string failure;
};

constexpr int kCharacterBreak = 0;  // UBRK_CHARACTER
constexpr std::int32_t kDone = -1;  // UBRK_DONE

IcuBreak load_icu() {
  IcuBreak icu;
  for (int version = 80; version >= 60; --version) {
    std::string lib = fmt::format("libicuuc.so.{}", version);
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    icu.open = reinterpret_cast<IcuBreak::Open>(
        ::dlsym(handle, fmt::format("ubrk_open_{}", version).c_str()));
    icu.next = reinterpret_cast<IcuBreak::Next>(
        ::dlsym(handle, fmt::format("ubrk_next_{}", version).c_str()));
    icu.close = reinterpret_cast<IcuBreak::Close>(
        ::dlsym(handle, fmt::format("ubrk_close_{}", version).c_str()));
    if (icu.open && icu.next && icu.close) return icu;
    icu.failure = "the break iterator functions are missing from " + lib;
    return icu;
  }
  icu.failure = "the ICU common library (libicuuc) is not installed";
  return icu;
}

const IcuBreak& icu() {
  static const IcuBreak instance = load_icu();
  return instance;
}

// Decodes one UTF-8 sequence at `i` (invalid bytes count as one U+FFFD each).
char32_t decode(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

errors::Result<std::vector<std::size_t>> grapheme_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  if (text.empty()) return ends;
  const IcuBreak& lib = icu();
  if (lib.open == nullptr) {
    return errors::Error::msg("Cannot split a text into grapheme clusters: " + lib.failure);
  }
  // ICU works on UTF-16; keep, for each UTF-16 unit, the UTF-8 offset it starts at.
  std::u16string units;
  std::vector<std::size_t> utf8_at;
  units.reserve(text.size());
  utf8_at.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = decode(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      utf8_at.push_back(start);
      utf8_at.push_back(start);
    } else {
      units.push_back(static_cast<char16_t>(cp));
      utf8_at.push_back(start);
    }
  }
  utf8_at.push_back(text.size());
  int status = 0;
  void* it =
      lib.open(kCharacterBreak, "", units.data(), static_cast<std::int32_t>(units.size()), &status);
  if (status > 0 || it == nullptr) {
    return errors::Error::msg(
        fmt::format("Cannot split a text into grapheme clusters: ICU error {}", status));
  }
  for (std::int32_t pos = lib.next(it); pos != kDone; pos = lib.next(it)) {
    ends.push_back(utf8_at[static_cast<std::size_t>(pos)]);
  }
  lib.close(it);
  return ends;
}

}  // namespace vellet::renderer
