#include "template-engine/renderer/value_path.hpp"

#include <string>

#include "template-engine/context.hpp"

namespace vellet::renderer {

namespace {

// One pointer segment, still escaped.
const Value* step(const Value* at, std::string_view segment) {
  std::string unescaped;
  if (segment.find('~') != std::string_view::npos) {
    for (std::size_t i = 0; i < segment.size(); ++i) {
      if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '1') {
        unescaped += '/';
        ++i;
      } else if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '0') {
        unescaped += '~';
        ++i;
      } else if (segment[i] == '~') {
        return nullptr;  // a lone "~" is not a valid pointer
      } else {
        unescaped += segment[i];
      }
    }
    segment = unescaped;
  }
  if (const Object* object = at->as_object()) {
    auto it = object->find(segment);
    return it == object->end() ? nullptr : &it->second;
  }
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

// Walks segments separated by any of `separators`, the first one starting at `text[0]`.
const Value* walk(const Value& root, std::string_view text, std::string_view separators) {
  const Value* at = &root;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find_first_of(separators, pos);
    std::string_view segment = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    at = step(at, segment);
    if (at == nullptr || end == std::string_view::npos) return at;
    pos = end + 1;
  }
}

}  // namespace

const Value* resolve_pointer(const Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  return walk(root, pointer.substr(1), "/");
}

const Value* resolve_dotted(const Value& root, std::string_view tail) {
  if (tail.find('"') != std::string_view::npos) {
    return resolve_pointer(root, context::get_json_pointer(tail));
  }
  // "/" + the tail with dots turned into slashes, read back segment by segment.
  return walk(root, tail, "./");
}

std::optional<ValueHandle> part_of(const Value& base, bool owned_by_frame, std::string_view tail) {
  const Value* found = resolve_dotted(base, tail);
  if (found == nullptr) return std::nullopt;
  if (owned_by_frame) return ValueHandle(*found);
  return ValueHandle::borrowed(*found);
}

std::optional<ValueHandle> value_by_pointer(std::string_view tail, const ValueHandle& handle) {
  return part_of(handle.get(), handle.is_owned(), tail);
}

}  // namespace vellet::renderer
