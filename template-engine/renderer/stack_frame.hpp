#pragma once
// One frame of a render's call stack: the origin of the render, a macro call, a running
// for loop or an included template, with the variables set in it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-engine/renderer/for_loop.hpp"
#include "template-engine/renderer/value_path.hpp"
#include "template-engine/template.hpp"
#include "template-engine/value.hpp"

namespace vellet::renderer::stack_frame {

enum class FrameType : std::uint8_t { Origin = 0, Macro = 1, ForLoop = 2, Include = 3 };

// Variables by name. Names and the frame's texts point into the registry's templates,
// which outlive every render; a frame holds few variables, so a list is searched.
class Assignments {
 public:
  const ValueHandle* find(std::string_view name) const;
  void set(std::string_view name, ValueHandle value);
  void clear() { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  const std::vector<std::pair<std::string_view, ValueHandle>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string_view, ValueHandle>> entries_;
};

struct StackFrame {
  FrameType kind;
  // "ORIGIN", the macro's name, the loop variable's name or the included name.
  std::string_view name;
  Assignments assignments;
  // The template whose nodes this frame renders (the active template).
  const Template* active_template;
  std::optional<for_loop::ForLoop> for_loop;
  // The namespace a macro was called under; empty for other kinds.
  std::string_view macro_namespace;

  // The variable `key` (a name or dotted path) as this frame sees it: its assignments,
  // then its loop's variables; nothing when the frame does not hold it.
  std::optional<ValueHandle> find_value(std::string_view key) const;
  // The same for a key already split at its first dot (`tail` empty without a dot);
  // `plain_tail` as `ast::Ident` has it.
  std::optional<ValueHandle> find_value(std::string_view key, std::string_view head,
                                        std::string_view tail, bool dotted,
                                        bool plain_tail = false) const;
  // Where the key's value lies, for a caller that reads it at once: null when the frame
  // does not hold it, and null with `undecided` set when the value would have to be
  // built (see `CallStack::peek`). `owned`, when given, tells whether the value belongs
  // to the frame, whose values are handed out as copies.
  const Value* peek_value(std::string_view key, std::string_view head, std::string_view tail,
                          bool dotted, bool plain_tail, bool& undecided,
                          bool* owned = nullptr) const;
  // A deep copy of the assignments.
  Object context_owned() const;
};

// The loop variables under "loop": index, index0, first, last; nothing for others.
std::optional<ValueHandle> loop_variable(const for_loop::ForLoop& loop, std::string_view tail);

// Inline: every variable a template reads goes through these.

namespace detail {

inline bool same_name(std::string_view a, std::string_view b) {
  return value_path_detail::same_bytes(a, b);
}

}  // namespace detail

inline const ValueHandle* Assignments::find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (detail::same_name(n, name)) return &v;
  }
  return nullptr;
}

inline const Value* StackFrame::peek_value(std::string_view key, std::string_view head,
                                           std::string_view tail, bool dotted, bool plain_tail,
                                           bool& undecided, bool* owned) const {
  bool owner = false;
  const Value* found = nullptr;
  if (!dotted) {
    if (const ValueHandle* v = assignments.find(key)) {
      owner = v->is_owned();
      found = &v->get();
    }
  } else if (const ValueHandle* v = assignments.find(head)) {
    owner = v->is_owned();
    found = plain_tail ? value_path_detail::step_plain(&v->get(), tail)
                       : resolve_dotted(v->get(), tail);
  }
  if (found == nullptr && for_loop) {
    const for_loop::ForLoop& loop = *for_loop;
    if ((loop.is_key_value && loop.key_name && detail::same_name(key, *loop.key_name)) ||
        detail::same_name(head, "loop")) {
      undecided = true;
    } else if (detail::same_name(key, loop.value_name)) {
      found = loop.values.current_ref(loop.current, owner);
      undecided = found == nullptr;
    } else if (detail::same_name(head, loop.value_name) && !tail.empty()) {
      if (const Value* base = loop.values.current_ref(loop.current, owner)) {
        found =
            plain_tail ? value_path_detail::step_plain(base, tail) : resolve_dotted(*base, tail);
      } else {
        undecided = true;
      }
    }
  }
  if (owned != nullptr) *owned = owner;
  return found;
}

inline std::optional<ValueHandle> StackFrame::find_value(std::string_view key,
                                                         std::string_view head,
                                                         std::string_view tail, bool dotted,
                                                         bool plain_tail) const {
  bool undecided = false;
  bool owned = false;
  if (const Value* found = peek_value(key, head, tail, dotted, plain_tail, undecided, &owned)) {
    if (owned) return ValueHandle(*found);
    return ValueHandle::borrowed(*found);
  }
  if (!undecided) return std::nullopt;
  // The values a loop builds: its key, its variables, a character of a string.
  const for_loop::ForLoop& loop = *for_loop;
  if (loop.is_key_value && loop.key_name && detail::same_name(key, *loop.key_name)) {
    return ValueHandle(Value(loop.values.key(loop.current)));
  }
  if (detail::same_name(head, "loop")) return loop_variable(loop, tail);
  if (detail::same_name(key, loop.value_name)) return loop.values.current_value(loop.current);
  // A grapheme cluster of a string has no parts.
  return value_by_pointer(tail, loop.values.current_value(loop.current));
}

}  // namespace vellet::renderer::stack_frame
