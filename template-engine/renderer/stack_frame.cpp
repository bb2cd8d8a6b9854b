#include "template-engine/renderer/stack_frame.hpp"

#include "template-engine/renderer/value_path.hpp"

namespace vellet::renderer::stack_frame {

const ValueHandle* Assignments::find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return &v;
  }
  return nullptr;
}

void Assignments::set(std::string_view name, ValueHandle value) {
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

std::optional<ValueHandle> loop_variable(const for_loop::ForLoop& loop, std::string_view tail) {
  if (tail == "index") return ValueHandle(Value(std::uint64_t{loop.current + 1}));
  if (tail == "index0") return ValueHandle(Value(std::uint64_t{loop.current}));
  if (tail == "first") return ValueHandle(Value(loop.current == 0));
  if (tail == "last") return ValueHandle(Value(loop.current + 1 == loop.len()));
  return std::nullopt;
}

}  // namespace

std::optional<ValueHandle> StackFrame::find_value(std::string_view key) const {
  bool dotted = key.find('.') != std::string_view::npos;
  if (!dotted) {
    if (const ValueHandle* v = assignments.find(key)) return *v;
  } else {
    auto [head, tail] = split_first_dot(key);
    if (const ValueHandle* v = assignments.find(head)) {
      if (auto found = value_by_pointer(tail, *v)) return found;
    }
  }
  if (!for_loop) return std::nullopt;
  const for_loop::ForLoop& loop = *for_loop;
  if (loop.is_key_value && loop.key_name && key == *loop.key_name) {
    return ValueHandle(Value(loop.values.key(loop.current)));
  }
  auto [head, tail] = split_first_dot(key);
  if (head == "loop") return loop_variable(loop, tail);
  if (key == loop.value_name) return loop.values.current_value(loop.current);
  if (head == loop.value_name && !tail.empty()) {
    bool owned = false;
    if (const Value* base = loop.values.current_ref(loop.current, owned)) {
      return part_of(*base, owned, tail);
    }
    // A grapheme cluster of a string has no parts.
    return value_by_pointer(tail, loop.values.current_value(loop.current));
  }
  return std::nullopt;
}

Object StackFrame::context_owned() const {
  Object out;
  for (const auto& [name, value] : assignments.entries()) out.emplace(name, value.get());
  return out;
}

}  // namespace vellet::renderer::stack_frame
