#pragma once
// One frame of a render's call stack: the origin of the render, a macro call, a running
// for loop or an included template, with the variables set in it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-engine/renderer/for_loop.hpp"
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
  const std::vector<std::pair<std::string_view, ValueHandle>>& entries() const {
    return entries_;
  }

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
  // A deep copy of the assignments.
  Object context_owned() const;
};

}  // namespace vellet::renderer::stack_frame
