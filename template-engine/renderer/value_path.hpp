#pragma once
// Resolving dotted paths and JSON Pointers inside values.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "template-engine/context.hpp"
#include "template-engine/value.hpp"

namespace vellet::renderer {

// The value a JSON Pointer (RFC 6901) leads to inside `root`, or null: object members by
// exact key, array elements by a decimal index without sign or leading zeros; "~1" and
// "~0" stand for "/" and "~".
inline const Value* resolve_pointer(const Value& root, std::string_view pointer);

// The value the dotted `tail` leads to inside `root`, as `get_json_pointer(tail)` would
// read it, without building the pointer text when the tail holds no double quote.
inline const Value* resolve_dotted(const Value& root, std::string_view tail);

// `value_by_pointer`: the part of the handle's value that `tail` leads to; a reference
// when the handle refers, an owned copy of the part when the handle owns its value.
inline std::optional<ValueHandle> value_by_pointer(std::string_view tail,
                                                   const ValueHandle& handle);

// The same over a value that is owned elsewhere (`owned_by_frame` false: refer to the
// part) or by a frame whose contents are handed out as copies (true: copy the part).
// `plain_tail`: the tail is one member name or index that needs no decoding.
inline std::optional<ValueHandle> part_of(const Value& base, bool owned_by_frame,
                                          std::string_view tail, bool plain_tail = false);

// Inline: variable lookup runs these for every dotted path a template prints.

namespace value_path_detail {

// Whether two names are equal. Names are short: from four bytes on, a name's first and
// last word (overlapping when shorter than two words) settle it in two comparisons,
// and shorter ones take a byte loop; only long names call the library.
inline bool same_bytes(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  auto word4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto word8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    return word8(a.data()) == word8(b.data()) &&
           word8(a.data() + n - 8) == word8(b.data() + n - 8);
  }
  if (n >= 4) {
    return word4(a.data()) == word4(b.data()) &&
           word4(a.data() + n - 4) == word4(b.data() + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A member by exact key. Objects in templates are mostly small records, where a scan
// that compares lengths first beats the tree's string comparisons.
inline const Value* member(const Object& object, std::string_view key) {
  if (object.size() <= 8) {
    // Keys come in ascending byte order, so a key whose first byte is past the one
    // looked for ends the scan: a missing member (a leaf without children) is known
    // from the first keys rather than all of them.
    const unsigned first = key.empty() ? 0u : static_cast<unsigned char>(key[0]);
    for (const auto& [k, v] : object) {
      if (same_bytes(k, key)) return &v;
      if (!key.empty() && !k.empty() && static_cast<unsigned char>(k[0]) > first) return nullptr;
    }
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// A segment with "~1" and "~0" read as "/" and "~"; nothing for a lone "~". Out of
// line: most segments hold no "~", and the common path should not build a text.
std::optional<std::string> unescape_segment(std::string_view segment);

// One pointer segment without escapes.
inline const Value* step_plain(const Value* at, std::string_view segment) {
  if (const Object* object = at->as_object()) return member(*object, segment);
  if (const Array* array = at->as_array()) {
    if (segment.empty() || (segment.size() > 1 && segment[0] == '0')) return nullptr;
    std::size_t index = 0;
    for (char c : segment) {
      if (c < '0' || c > '9') return nullptr;
      if (index > array->size()) return nullptr;  // already past the end
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index < array->size() ? &(*array)[index] : nullptr;
  }
  return nullptr;
}

// One pointer segment; `escaped` says whether it holds a "~" to undo.
inline const Value* step(const Value* at, std::string_view segment, bool escaped) {
  if (!escaped) return step_plain(at, segment);
  auto unescaped = unescape_segment(segment);
  return unescaped ? step_plain(at, *unescaped) : nullptr;
}

// Bytes that end a segment or need a closer look while walking a path.
enum : unsigned char { kPlain = 0, kSlash = 1, kDot = 2, kQuote = 3, kTilde = 4 };
struct PathBytes {
  unsigned char kind[256] = {};
  constexpr PathBytes() {
    kind[static_cast<unsigned char>('/')] = kSlash;
    kind[static_cast<unsigned char>('.')] = kDot;
    kind[static_cast<unsigned char>('"')] = kQuote;
    kind[static_cast<unsigned char>('~')] = kTilde;
  }
};
inline constexpr PathBytes kPathBytes;

// Walks segments separated by "/" (and by "." too when `dots` is set), the first one
// starting at `text[0]`. With `dots`, a double quote stops the walk: `quoted` is set and
// the caller takes the pointer route instead.
inline const Value* walk(const Value& root, std::string_view text, bool dots,
                         bool* quoted = nullptr) {
  const Value* at = &root;
  std::size_t start = 0;
  bool escaped = false;
  for (std::size_t i = 0;; ++i) {
    if (i < text.size()) {
      unsigned char kind = kPathBytes.kind[static_cast<unsigned char>(text[i])];
      if (kind == kPlain) continue;
      if (kind == kTilde) {
        escaped = true;
        continue;
      }
      if (kind == kQuote) {
        if (!dots) continue;
        *quoted = true;
        return nullptr;
      }
      if (kind == kDot && !dots) continue;
    }
    // With `dots` the whole text is checked for quotes before anything is found.
    const Value* next = at == nullptr ? nullptr : step(at, text.substr(start, i - start), escaped);
    if (!dots && next == nullptr) return nullptr;
    at = next;
    if (i >= text.size()) return at;
    start = i + 1;
    escaped = false;
  }
}

}  // namespace value_path_detail

inline const Value* resolve_pointer(const Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  return value_path_detail::walk(root, pointer.substr(1), false);
}

inline const Value* resolve_dotted(const Value& root, std::string_view tail) {
  // "/" + the tail with dots turned into slashes, read back segment by segment; a tail
  // with quotes keeps its quoted segments whole.
  bool quoted = false;
  const Value* found = value_path_detail::walk(root, tail, true, &quoted);
  if (!quoted) return found;
  return resolve_pointer(root, context::get_json_pointer(tail));
}

inline std::optional<ValueHandle> part_of(const Value& base, bool owned_by_frame,
                                          std::string_view tail, bool plain_tail) {
  const Value* found =
      plain_tail ? value_path_detail::step_plain(&base, tail) : resolve_dotted(base, tail);
  if (found == nullptr) return std::nullopt;
  if (owned_by_frame) return ValueHandle(*found);
  return ValueHandle::borrowed(*found);
}

inline std::optional<ValueHandle> value_by_pointer(std::string_view tail,
                                                   const ValueHandle& handle) {
  return part_of(handle.get(), handle.is_owned(), tail);
}

}  // namespace vellet::renderer
