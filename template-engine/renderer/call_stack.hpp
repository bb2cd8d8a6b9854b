#pragma once
// The frames of one render, bottom (origin) first, and variable lookup through them
// down to the render context.

#include <optional>
#include <string_view>
#include <vector>

#include "template-engine/context.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/renderer/for_loop.hpp"
#include "template-engine/renderer/stack_frame.hpp"
#include "template-engine/template.hpp"
#include "template-engine/value.hpp"

namespace vellet::renderer::call_stack {

using stack_frame::StackFrame;

class CallStack {
 public:
  // Starts with the origin frame, "ORIGIN", whose active template is `tpl`. `context`
  // must outlive the stack.
  CallStack(const context::Context& context, const Template& tpl);

  void push_for_loop_frame(std::string_view name, for_loop::ForLoop loop);
  void push_include_frame(std::string_view name, const Template& tpl);
  void push_macro_frame(std::string_view namespace_, std::string_view name,
                        stack_frame::Assignments params, const Template& tpl);
  // Removes the top frame; the origin frame is never popped.
  void pop();
  // The number of frames, and dropping the frames above such a number: for the one
  // evaluation whose error is dropped rather than ending the render.
  std::size_t frame_count() const { return frames_.size(); }
  void unwind_to(std::size_t count);

  // The variable as the top frame sees it: the frames from the top down to the first
  // macro or origin frame, then the render context. Never fails.
  std::optional<ValueHandle> lookup(std::string_view key) const;
  // The same when the caller already knows where the key's first dot is (npos: none),
  // and whether what follows it is a plain member name (`ast::Ident::plain_tail`).
  std::optional<ValueHandle> lookup(std::string_view key, std::size_t dot,
                                    bool plain_tail = false) const;

  // The same look-up for a caller that reads the value at once, before any frame
  // changes: where the value lies, without a handle. Null with `undecided` clear means
  // the variable does not exist; `undecided` set means a value that must be built (the
  // loop's variables, a key or character of a loop, a path through a JSON Pointer) and
  // leaves the answer to `lookup`.
  const Value* peek(std::string_view key, std::size_t dot, bool plain_tail, bool& undecided) const;

  // A set tag's value: into the top frame, or with `global` into the nearest frame that
  // is not a for loop.
  void add_assignment(std::string_view key, bool global, ValueHandle value);

  errors::Result<void> break_for_loop();
  errors::Result<void> continue_for_loop();
  // Next pass: clears the loop frame's variables, advances the position, resets the state.
  errors::Result<void> increment_for_loop();
  bool should_break_body() const;
  bool should_break_for_loop() const;

  const Template& active_template() const { return *current().active_template; }
  const StackFrame& current() const;
  const context::Context& context() const { return context_; }

  // Every variable visible here, as an owned object: the innermost frame's value for
  // each name; inside a macro only the macro's frames, else over the render context.
  Value current_context_cloned() const;

 private:
  StackFrame& current_mut();
  for_loop::ForLoop* top_loop();

  // A render context entry by name: from the flat list when the context is small.
  const Value* context_get(std::string_view name) const;

  const context::Context& context_;
  // The entries of a small render context side by side, which a miss in every frame
  // scans faster than the context's tree; the context does not change during a render.
  std::vector<std::pair<std::string_view, const Value*>> context_entries_;
  std::vector<StackFrame> frames_;
};

}  // namespace vellet::renderer::call_stack
