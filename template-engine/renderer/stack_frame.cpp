/*
 * Stores a frame's variables and prepares lookups in them. A key is split at its first dot and
 * handed to the inline lookup in the header, which turns to `loop_variable` for names under
 * "loop".
 */
#include "template-engine/renderer/stack_frame.hpp"

#include "template-engine/renderer/value_path.hpp"

namespace vellet::renderer::stack_frame {

void Assignments::set(std::string_view name, ValueHandle value) {
  // Replacing in place keeps each name once, so the first match in `find` is the current value and
  // `context_owned` drops nothing.
  for (auto& [n, v] : entries_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(name, std::move(value));
}

namespace {

std::pair<std::string_view, std::string_view> split_first_dot(std::string_view key) {
  std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return {key, {}};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

}  // namespace

std::optional<ValueHandle> loop_variable(const for_loop::ForLoop& loop, std::string_view tail) {
  if (tail == "index") return ValueHandle(Value(std::uint64_t{loop.current + 1}));
  if (tail == "index0") return ValueHandle(Value(std::uint64_t{loop.current}));
  if (tail == "first") return ValueHandle(Value(loop.current == 0));
  // With three items, the last has `current` 2: index is 3 and index0 is 2.
  if (tail == "last") return ValueHandle(Value(loop.current + 1 == loop.len()));
  return std::nullopt;
}

std::optional<ValueHandle> StackFrame::find_value(std::string_view key) const {
  auto [head, tail] = split_first_dot(key);
  // Comparing sizes detects the dot even in "a.", whose tail is empty.
  return find_value(key, head, tail, key.size() != head.size());
}

Object StackFrame::context_owned() const {
  Object out;
  for (const auto& [key, value] : assignments.entries()) out.emplace(key, value.get());
  return out;
}

}  // namespace vellet::renderer::stack_frame
