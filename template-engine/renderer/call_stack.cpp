/*
 * Resolves names during a render and tracks the scopes they live in. Frames are pushed for loops,
 * includes and macros above one origin frame, and a lookup walks them from the innermost outwards
 * until a macro or the origin, then tries the caller's context. Context values are handed out as
 * borrowed handles or plain pointers, so the context must outlive the stack and stay unchanged.
 * Loop control is recorded as a state in the top frame, which is queried through the
 * `should_break` methods.
 */
#include "template-engine/renderer/call_stack.hpp"

#include "template-engine/renderer/internal_fault.hpp"
#include "template-engine/renderer/value_path.hpp"

namespace vellet::renderer::call_stack {

using stack_frame::FrameType;

namespace {

// Contexts up to this size are also kept as a flat list, which `context_get` scans instead of
// calling the context's own lookup.
constexpr std::size_t kMaxFlatContext = 16;

}  // namespace

// A larger context leaves the flat list empty, and the resulting difference in size is what tells
// `context_get` not to use it. The list stores addresses of the context's values, not copies.
CallStack::CallStack(const context::Context& context, const Template& tpl) : context_(context) {
  if (context.entries().size() <= kMaxFlatContext) {
    context_entries_.reserve(context.entries().size());
    for (const auto& [name, value] : context.entries()) context_entries_.emplace_back(name, &value);
  }
  // Covers the first 16 frames without reallocation. A deeper push may move the frames, so
  // references from `current` or `top_loop` must not be held across a push.
  frames_.reserve(16);
  frames_.push_back(StackFrame{FrameType::Origin, "ORIGIN", {}, &tpl, std::nullopt, {}});
}

// A loop body belongs to the template around it, so the active template is carried over from the
// frame below.
void CallStack::push_for_loop_frame(std::string_view name, for_loop::ForLoop loop) {
  const Template* tpl = current().active_template;
  frames_.push_back(StackFrame{FrameType::ForLoop, name, {}, tpl, std::move(loop), {}});
}

void CallStack::push_include_frame(std::string_view name, const Template& tpl) {
  frames_.push_back(StackFrame{FrameType::Include, name, {}, &tpl, std::nullopt, {}});
}

// The parameters become the frame's first assignments, so the macro body finds them like any other
// variable.
void CallStack::push_macro_frame(std::string_view namespace_, std::string_view name,
                                 stack_frame::Assignments params, const Template& tpl) {
  frames_.push_back(
      StackFrame{FrameType::Macro, name, std::move(params), &tpl, std::nullopt, namespace_});
}

// The origin frame must stay at the bottom, since the other methods rely on there being a current
// frame.
void CallStack::pop() {
  if (frames_.size() <= 1) internal_fault("Mistakenly popped Origin frame");
  frames_.pop_back();
}

// Drops frames until `count` remain, for returning to an earlier depth; with that many or fewer
// present, nothing happens.
void CallStack::unwind_to(std::size_t count) {
  if (count == 0) internal_fault("Mistakenly popped Origin frame");
  while (frames_.size() > count) frames_.pop_back();
}

const StackFrame& CallStack::current() const {
  if (frames_.empty()) internal_fault("No current frame exists");
  return frames_.back();
}

StackFrame& CallStack::current_mut() {
  if (frames_.empty()) internal_fault("No current frame exists");
  return frames_.back();
}

const Value* CallStack::context_get(std::string_view name) const {
  // Equal sizes mean the flat list is complete. An empty context also passes, and the scan then
  // finds nothing.
  if (context_entries_.size() != context_.entries().size()) return context_.get(name);
  for (const auto& [entry, value] : context_entries_) {
    if (value_path_detail::same_bytes(entry, name)) return value;
  }
  return nullptr;
}

std::optional<ValueHandle> CallStack::lookup(std::string_view key) const {
  return lookup(key, key.find('.'));
}

// `dot` must be the position of the first dot in `key`, or `npos` when there is none. With
// `plain_tail` set, the part after the dot is walked directly by `step_plain`; otherwise the key
// goes through the path handling below.
std::optional<ValueHandle> CallStack::lookup(std::string_view key, std::size_t dot,
                                              bool plain_tail) const {
  std::string_view head = key.substr(0, dot);
  std::string_view tail = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (auto found = it->find_value(key, head, tail, dot != std::string_view::npos, plain_tail)) {
      return found;
    }
    // A macro does not see the variables of its caller, so the walk ends at its frame; the context
    // is still searched afterwards. Include frames do not stop it, so an included template sees
    // the variables around it.
    if (it->kind == FrameType::Macro || it->kind == FrameType::Origin) break;
  }
  if (dot == std::string_view::npos) {
    if (const Value* v = context_get(key)) return ValueHandle::borrowed(*v);
    return std::nullopt;
  }
  if (plain_tail) {
    const Value* entry = context_get(head);
    const Value* found = entry == nullptr ? nullptr : value_path_detail::step_plain(entry, tail);
    if (found == nullptr) return std::nullopt;
    return ValueHandle::borrowed(*found);
  }
  // The pointer's first segment names the entry, the rest is resolved inside it.
  std::string pointer;
  std::string_view rest;
  std::string_view name;
  // Without quotes no pointer string has to be built: a.b.c splits into the name a and the rest
  // b.c. A slash ends the name just as a dot does.
  if (key.find('"') == std::string_view::npos) {
    std::size_t end = 0;
    while (key[end] != '.' && key[end] != '/') ++end;  // the key holds a dot
    name = key.substr(0, end);
    rest = key.substr(end + 1);
  } else {
    pointer = context::get_json_pointer(key);
    std::size_t end = pointer.find('/', 1);
    // For the pointer /a/b the second slash is at 2, so the name is a and the rest is /b, with its
    // slash kept for `resolve_pointer`.
    name = std::string_view(pointer).substr(1, end == std::string::npos ? end : end - 1);
    rest = end == std::string::npos ? std::string_view() : std::string_view(pointer).substr(end);
  }
  std::string unescaped;
  // Undoes the JSON Pointer escapes, ~1 for a slash and ~0 for a tilde. Both are handled in one
  // pass that skips the consumed digit, so ~01 becomes ~1 and is not decoded again into a slash.
  if (name.find('~') != std::string_view::npos) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '~' && i + 1 < name.size() && (name[i + 1] == '1' || name[i + 1] == '0')) {
        unescaped += name[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        unescaped += name[i];
      }
    }
    name = unescaped;
  }
  const Value* entry = context_get(name);
  if (entry == nullptr) return std::nullopt;
  // An empty `pointer` marks the branch without quotes, whose rest is still in dotted form.
  const Value* found =
      pointer.empty() ? resolve_dotted(*entry, rest) : resolve_pointer(*entry, rest);
  if (found == nullptr) return std::nullopt;
  return ValueHandle::borrowed(*found);
}

// Looks a name up without creating a handle. A null result means absent only while `undecided` is
// false; when it is set, the answer needs the full `lookup`. The flag is never cleared here, so it
// must be false on entry.
const Value* CallStack::peek(std::string_view key, std::size_t dot, bool plain_tail,
                             bool& undecided) const {
  std::string_view head = key.substr(0, dot);
  std::string_view tail = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  bool dotted = dot != std::string_view::npos;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (const Value* found = it->peek_value(key, head, tail, dotted, plain_tail, undecided)) {
      return found;
    }
    if (undecided) return nullptr;
    if (it->kind == FrameType::Macro || it->kind == FrameType::Origin) break;
  }
  if (!dotted) return context_get(key);
  if (!plain_tail) {
    undecided = true;
    return nullptr;
  }
  const Value* entry = context_get(head);
  return entry == nullptr ? nullptr : value_path_detail::step_plain(entry, tail);
}

// A plain assignment lands in the top frame, so inside a loop it is gone at the next iteration. A
// global one skips the enclosing loop frames and lands in the nearest other frame, which may be an
// include or macro and not necessarily the origin.
void CallStack::add_assignment(std::string_view key, bool global, ValueHandle value) {
  if (!global) {
    current_mut().assignments.set(key, std::move(value));
    return;
  }
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind != FrameType::ForLoop) {
      it->assignments.set(key, std::move(value));
      return;
    }
  }
  internal_fault("Global frame not found when trying to break out of for loop");
}

for_loop::ForLoop* CallStack::top_loop() {
  StackFrame& top = current_mut();
  return top.for_loop ? &*top.for_loop : nullptr;
}

// Only marks the loop; the frame stays in place. The loop must be the top frame, so a `break` with
// an include or macro frame above the loop is an error.
errors::Result<void> CallStack::break_for_loop() {
  for_loop::ForLoop* loop = top_loop();
  if (loop == nullptr) return errors::Error::msg("Attempted `break` while not in `for loop`");
  loop->state = for_loop::ForLoopState::Break;
  return {};
}

errors::Result<void> CallStack::continue_for_loop() {
  for_loop::ForLoop* loop = top_loop();
  if (loop == nullptr) return errors::Error::msg("Attempted `continue` while not in `for loop`");
  loop->state = for_loop::ForLoopState::Continue;
  return {};
}

errors::Result<void> CallStack::increment_for_loop() {
  for_loop::ForLoop* loop = top_loop();
  if (loop == nullptr) {
    return errors::Error::msg("Attempted `increment` while not in `for loop`");
  }
  // Variables set in one iteration are not visible in the next.
  current_mut().assignments.clear();
  loop->current += 1;
  // This clears a pending break as well as a continue, so `should_break_for_loop` has to be asked
  // before incrementing.
  loop->state = for_loop::ForLoopState::Normal;
  return {};
}

// Both break and continue end the current pass through the body; only break also ends the loop.
bool CallStack::should_break_body() const {
  const StackFrame& top = current();
  return top.for_loop && top.for_loop->state != for_loop::ForLoopState::Normal;
}

bool CallStack::should_break_for_loop() const {
  const StackFrame& top = current();
  return top.for_loop && top.for_loop->state == for_loop::ForLoopState::Break;
}

// Frames are visited innermost first and `emplace` keeps an existing entry, so inner names shadow
// outer ones. Within a frame the assignments come before the loop variables and therefore win over
// them.
Value CallStack::current_context_cloned() const {
  Object visible;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    for (const auto& [name, value] : it->assignments.entries()) visible.emplace(name, value.get());
    if (it->for_loop) {
      const for_loop::ForLoop& loop = *it->for_loop;
      if (loop.is_key_value && loop.key_name) {
        visible.emplace(*loop.key_name, Value(loop.values.key(loop.current)));
      }
      visible.emplace(loop.value_name, loop.values.current_value(loop.current).get());
    }
    // Inside a macro the snapshot ends here and leaves out the context, although `lookup` would
    // still reach it.
    if (it->kind == FrameType::Macro) return Value(std::move(visible));
  }
  context::Context copy;
  // The context goes in first, so that a frame variable of the same name takes precedence over it.
  for (const auto& [name, value] : context_.entries()) copy.insert(name, value);
  for (auto& [name, value] : visible) copy.insert(name, std::move(value));
  return std::move(copy).into_json();
}

}  // namespace vellet::renderer::call_stack
