// Expression evaluation: values of each expression kind, variable paths, the default
// filter, the escape decision, and calls of filters, tests, functions and macros.

#include <fmt/format.h>

#include "template-engine/filter_utils.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/renderer/limits.hpp"
#include "template-engine/renderer/processor.hpp"
#include "template-engine/renderer/square_brackets.hpp"
#include "template-engine/utils.hpp"

namespace vellet::renderer::processor {

namespace {

// Only the last filter counts: in `x | safe | f` the earlier `safe` has no effect, and `f` decides
// through its own `is_safe` whether the text is escaped.
bool last_filter_is_safe(const ast::Expr& expr) {
  return !expr.filters.empty() && expr.filters.back().name == "safe";
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// How a value joins a concatenation: a string as it is, a number in the JSON writer's
// form; a string longer than `room` does not.
enum class Joined : std::uint8_t { Yes, NotText, TooLarge };
Joined append_concat_part(std::string& out, const Value& v, std::size_t room) {
  if (const std::string* s = v.as_string()) {
    if (s->size() > room) return Joined::TooLarge;
    out += *s;
    return Joined::Yes;
  }
  // A number is added without regard to `room`, so the text can end slightly above the limit; the
  // `room` lambda in `eval_string_concat` allows for that.
  if (v.is_number()) {
    out += number_json_text(v);
    return Joined::Yes;
  }
  return Joined::NotText;
}

}  // namespace

// `process_path`: a variable path, dotted or with brackets, through the call stack.
namespace {

// Declared ahead because the two functions call each other: `process_path` hands over the split
// path, and each bracket index goes back through `process_path`.
Result<ValueHandle> process_split_path(std::string_view path, std::size_t dot, bool bracket,
                                       const call_stack::CallStack& stack,
                                       bool plain_tail = false);

}  // namespace

// For callers that have only the text of a path. The scan stops at the first bracket: "a.b" gives
// dot 1 and no bracket, while "a[b.c]" gives no dot and a bracket. With a bracket the dot goes
// unused, as the key is rewritten first.
Result<ValueHandle> process_path(std::string_view path, const call_stack::CallStack& stack) {
  std::size_t dot = std::string_view::npos;
  bool bracket = false;
  for (std::size_t i = 0; i < path.size() && !bracket; ++i) {
    if (path[i] == '.' && dot == std::string_view::npos) dot = i;
    bracket = path[i] == '[';
  }
  return process_split_path(path, dot, bracket, stack);
}

Result<ValueHandle> process_path(const ast::Ident& ident, const call_stack::CallStack& stack) {
  return process_split_path(ident.path, ident.dot, ident.bracket, stack, ident.plain_tail);
}

namespace {

// `dot` and `bracket` as `ast::Ident` has them.
Result<ValueHandle> process_split_path(std::string_view path, std::size_t dot, bool bracket,
                                       const call_stack::CallStack& stack, bool plain_tail) {
  // Without brackets the path is already a key, and the dot position spares the look-up a second
  // search for it.
  if (!bracket) {
    if (auto found = stack.lookup(path, dot, plain_tail)) return std::move(*found);
    return Error::msg(fmt::format("Variable `{}` not found in context while rendering '{}'", path,
                                  stack.active_template().name));
  }
  std::string key(path);
  // Each index is itself a variable path, evaluated against the same stack, and its value takes
  // the place of the bracket. With `i` equal to 2, `a[i]` becomes `a.2`; with `k` equal to "x",
  // `a[k]` becomes `a."x"`.
  for (std::string_view sub : square_brackets::pull_out_square_bracket(path)) {
    auto index = process_path(sub, stack);
    if (!index.ok()) {
      return Error::msg(fmt::format("Variable {} can not be evaluated because: {}", path,
                                    index.error().display()));
    }
    std::string text;
    if (const std::string* s = index->get().as_string()) {
      // Quoted like a literal index, which the replacements below bring to the same form.
      text = "\"" + *s + "\"";
    } else if (index->get().is_number()) {
      text = number_json_text(index->get());
    } else {
      return Error::msg(fmt::format(
          "Only variables evaluating to String or Number can be used as index (`{}` of `{}`)", sub,
          path));
    }
    std::string bracketed = "[" + std::string(sub) + "]";
    // Only the first match is replaced. An index listed twice, as in `a[i][i]`, has its second
    // bracket replaced on its second turn.
    std::size_t at = key.find(bracketed);
    if (at != std::string::npos) key.replace(at, bracketed.size(), "." + text);
  }
  // In a JSON Pointer a slash separates steps and "~1" stands for a slash within a name, so
  // slashes are rewritten throughout the key, those from index values included.
  replace_all(key, "/", "~1");
  // The quoted forms must go before the bare brackets. `a['k']` turns into `a."k']` here and into
  // `a."k"` below; if "[" were replaced first, this pattern would no longer match and the single
  // quotes would stay in the key.
  replace_all(key, "['", ".\"");
  replace_all(key, "[\"", ".\"");
  replace_all(key, "[", ".");
  replace_all(key, "']", "\"");
  replace_all(key, "\"]", "\"");
  replace_all(key, "]", "");
  // The key was rewritten, so the dot position and tail flag of the original path no longer
  // describe it; the look-up finds the dot itself.
  if (auto found = stack.lookup(key)) return std::move(*found);
  return Error::msg(fmt::format(
      "Variable `{}` not found in context while rendering '{}': the evaluated version was `{}`. "
      "Maybe the index is out of bounds?",
      path, stack.active_template().name, key));
}

}  // namespace

// An empty result means either that the expression is not a plain variable or that the variable is
// missing. Callers can't tell which and must fall back to the general path, which also builds the
// error.
std::optional<ValueHandle> Processor::lookup_plain(const ast::Expr& expr) const {
  const auto* ident = std::get_if<ast::Ident>(&expr.val);
  if (ident == nullptr || !expr.filters.empty() || expr.negated) return std::nullopt;
  if (ident->bracket || ident->path == kContextDump) return std::nullopt;
  return call_stack_.lookup(ident->path, ident->dot, ident->plain_tail);
}

// As `lookup_plain`, but without a handle: the pointer is to be read at once, before a frame is
// pushed, popped or assigned to.
const Value* Processor::peek_plain(const ast::Expr& expr) const {
  const auto* ident = std::get_if<ast::Ident>(&expr.val);
  if (ident == nullptr || !expr.filters.empty() || expr.negated) return nullptr;
  return peek_ident(*ident);
}

// `undecided` is dropped here, so null covers a miss as well as a value that has to be built. A
// caller for which the two differ, such as `eval_as_bool`, calls `peek` itself.
const Value* Processor::peek_ident(const ast::Ident& ident) const {
  if (ident.bracket || ident.path == kContextDump) return nullptr;
  bool undecided = false;
  return call_stack_.peek(ident.path, ident.dot, ident.plain_tail, undecided);
}

// Escaping comes last, once filters and negation are done. `as_string` can be dereferenced because
// `escape_pending` is set only after an `is_string` check.
Result<ValueHandle> Processor::eval_expression(const ast::Expr& expr) {
  Evaluated result = KIV_TRY(eval_expression_unescaped(expr));
  if (result.escape_pending) {
    return ValueHandle(Value(registry_->escape_function()(*result.value->as_string())));
  }
  return std::move(result.value);
}

// For values that are stored, passed on or compared rather than printed. Were they escaped here, a
// text kept by a set tag would be escaped a second time when it is printed.
Result<ValueHandle> Processor::safe_eval_expression(const ast::Expr& expr) {
  EscapeOff off(*this);
  return eval_expression(expr);
}

Result<Processor::Evaluated> Processor::eval_expression_unescaped(const ast::Expr& expr) {
  // The most common expression by far: a plain variable, found. Anything else
  // (filters, a not, brackets, a miss and its error) takes the general path below.
  if (auto found = lookup_plain(expr)) {
    // A plain variable has no filters, so neither `safe` nor a filter's own mark can apply, and
    // being a string is enough.
    bool pending = escape_ && found->get().is_string();
    return Evaluated{std::move(*found), pending};
  }
  ExpressionLevel level(expression_depth_);
  if (level.exceeded() || stack_nearly_exhausted()) return expression_depth_exceeded();
  // Tells whether the value is text that needs escaping. Strings, concatenations and variables set
  // it, and a function or filter overwrites it. Macro output, "NaN" and truth values leave it
  // clear.
  bool escape_mark = false;
  bool negation_applied = false;
  std::optional<ValueHandle> value;
  const ast::ExprVal& val = expr.val;
  switch (val.kind()) {
    case ast::ExprKind::String:
      value = ValueHandle(Value(std::get<std::string>(val)));
      escape_mark = true;
      break;
    case ast::ExprKind::Int:
      value = ValueHandle(Value(std::get<std::int64_t>(val)));
      break;
    case ast::ExprKind::Float:
      value = ValueHandle(Value(std::get<double>(val)));
      break;
    case ast::ExprKind::Bool:
      value = ValueHandle(Value(std::get<bool>(val)));
      break;
    case ast::ExprKind::Ident: {
      const ast::Ident& ident = std::get<ast::Ident>(val);
      escape_mark = ident.path != kContextDump;
      auto found = lookup_ident(ident);
      if (!found.ok()) {
        // The default is tried before the negation: for a missing `x`, `not x |
        // default(value=true)` takes true and is negated below to false. Without a default, a
        // negated missing variable is true at once and its filters do not run.
        if (expr.has_default_filter()) {
          value = KIV_TRY(get_default_value(expr));
        } else if (expr.negated) {
          return Evaluated{ValueHandle(Value(true)), false};
        } else {
          return std::move(found).error();
        }
      } else if (found->get().is_null() && expr.has_default_filter()) {
        value = KIV_TRY(get_default_value(expr));
      } else {
        value = std::move(*found);
      }
      break;
    }
    case ast::ExprKind::Math: {
      auto number = eval_as_number(val);
      if (!number.ok()) return Error::msg(number.error());
      value = number->has_value() ? ValueHandle((*number)->to_value()) : ValueHandle(Value("NaN"));
      break;
    }
    case ast::ExprKind::Logic:
      // The truth value already carries the expression's leading not.
      value = ValueHandle(Value(KIV_TRY(eval_as_bool(expr))));
      // Without this flag the not would be applied twice: `not (a and b)` with both true gives
      // false here and would be flipped back to true below.
      negation_applied = true;
      break;
    case ast::ExprKind::Test:
      value = ValueHandle(Value(KIV_TRY(eval_test(std::get<ast::Test>(val)))));
      break;
    case ast::ExprKind::MacroCall:
      value = ValueHandle(Value(KIV_TRY(render_macro_to_string(std::get<ast::MacroCall>(val)))));
      break;
    case ast::ExprKind::FunctionCall:
      value = KIV_TRY(eval_vellet_fn_call(std::get<ast::FunctionCall>(val), escape_mark));
      break;
    case ast::ExprKind::Array: {
      Array elements;
      const auto& exprs = std::get<ast::Array>(val).values;
      elements.reserve(exprs.size());
      // With escaping on, string elements are escaped one by one here, because the finished array
      // is not a string and the check at the end passes it by.
      for (const ast::Expr& e : exprs)
        elements.push_back(KIV_TRY(eval_expression(e)).into_owned());
      value = ValueHandle(Value(std::move(elements)));
      break;
    }
    case ast::ExprKind::StringConcat:
      value = ValueHandle(Value(KIV_TRY(eval_string_concat(std::get<ast::StringConcat>(val)))));
      escape_mark = true;
      break;
    // `eval_in_condition` applies the negation of the `in` itself; a leading not on the whole
    // expression is separate and follows below.
    case ast::ExprKind::In:
      value = ValueHandle(Value(KIV_TRY(eval_in_condition(std::get<ast::In>(val)))));
      break;
  }

  for (const ast::FunctionCall& filter : expr.filters) {
    // Neither is run as a filter: `default` was handled with the variable above, so it does
    // nothing on other kinds of expression, and `safe` is only looked for in last place.
    if (filter.name == "default" || filter.name == "safe") continue;
    value = KIV_TRY(eval_filter(value->get(), filter, escape_mark));
  }

  // The not applies to the result of the filters, not to their input. The outcome is a bool, so
  // nothing is left to escape.
  if (expr.negated && !negation_applied) {
    return Evaluated{ValueHandle(Value(!is_truthy(value->get()))), false};
  }
  bool pending = escape_ && escape_mark && value->get().is_string() && !last_filter_is_safe(expr);
  return Evaluated{std::move(*value), pending};
}

// Parts are joined raw, from left to right, and the caller marks the whole text for escaping, so
// each part is escaped once.
Result<std::string> Processor::eval_string_concat(const ast::StringConcat& concat) {
  // A text that doubles with every pass of a loop ("s ~ s") stops where filter results
  // stop, before it is built.
  constexpr std::size_t kLimit = filter_utils::kMaxResultBytes;
  std::string out;
  // Clamped because numbers are appended unchecked. With a limit of 10 and 12 bytes written, the
  // room is 0, where a plain unsigned subtraction would wrap to a huge value.
  auto room = [&] { return kLimit - std::min(out.size(), kLimit); };
  auto too_large = [] { return filter_utils::too_large("The concatenated text", kLimit, "bytes"); };
  auto join = [&](const Value& v, const char* source, const std::string& name) -> Result<void> {
    switch (append_concat_part(out, v, room())) {
      case Joined::Yes:
        return {};
      case Joined::TooLarge:
        return too_large();
      case Joined::NotText:
        break;
    }
    return Error::msg(fmt::format(
        "Tried to concat a value that is not a string or a number from {} {}", source, name));
  };
  for (const ast::ExprVal& part : concat.values) {
    if (const auto* s = std::get_if<std::string>(&part)) {
      if (s->size() > room()) return too_large();
      out += *s;
    } else if (const auto* i = std::get_if<std::int64_t>(&part)) {
      out += fmt::format("{}", *i);
    } else if (const auto* d = std::get_if<double>(&part)) {
      context::append_number(out, Value(*d));
    } else if (const auto* ident = std::get_if<ast::Ident>(&part)) {
      ValueHandle v = KIV_TRY(lookup_ident(*ident));
      KIV_TRY(join(v.get(), "ident", ident->path));
    } else if (const auto* call = std::get_if<ast::FunctionCall>(&part)) {
      // Whether the function is safe does not matter here: its text becomes part of a
      // concatenation that is escaped as a whole.
      bool unused_mark = false;
      ValueHandle v = KIV_TRY(eval_vellet_fn_call(*call, unused_mark));
      KIV_TRY(join(v.get(), "function call", call->name));
    } else {
      return Error::msg(fmt::format("Tried to concat a value that is not a string or a number: {}",
                                    ast::debug(part)));
    }
  }
  return out;
}

Result<void> Processor::eval_set(const ast::Set& set) {
  // Evaluated in full before the assignment, so a value that refers to its own key still reads the
  // old one.
  ValueHandle value = KIV_TRY(safe_eval_expression(set.value));
  call_stack_.add_assignment(set.key, set.global, std::move(value));
  return {};
}

// For names that come without a parsed `ast::Ident`, such as the subject of a test. The context
// dump is built anew at each use from all the variables visible at that point.
Result<ValueHandle> Processor::lookup_ident(std::string_view key) {
  if (key == kContextDump) {
    return ValueHandle(Value(to_json_pretty(call_stack_.current_context_cloned())));
  }
  return process_path(key, call_stack_);
}

Result<ValueHandle> Processor::lookup_ident(const ast::Ident& ident) {
  if (ident.path == kContextDump) {
    return ValueHandle(Value(to_json_pretty(call_stack_.current_context_cloned())));
  }
  return process_path(ident, call_stack_);
}

// To be called only when the expression has a default filter, as `front` needs a non-empty list.
// The argument is evaluated only when the default is needed, and raw, since the variable's escape
// mark still applies to it.
Result<ValueHandle> Processor::get_default_value(const ast::Expr& expr) {
  const ast::Args& args = expr.filters.front().args;
  auto it = args.find("value");
  if (it == args.end()) return Error::msg("The `default` filter requires a `value` argument.");
  return safe_eval_expression(it->second);
}

// The values are owned copies, independent of the frames they were read from, and unescaped, so
// filters and functions work on the raw text.
Result<builtins::Arguments> Processor::eval_arguments(const ast::Args& args) {
  builtins::Arguments out;
  EscapeOff off(*this);
  for (const auto& [name, arg] : args) {
    out.emplace(name, KIV_TRY(eval_expression(arg)).into_owned());
  }
  return out;
}

Result<ValueHandle> Processor::eval_filter(const Value& value, const ast::FunctionCall& call,
                                           bool& escape_mark) {
  auto found = registry_->filters.find(call.name);
  if (found == registry_->filters.end()) {
    return Error(errors::kind::FilterNotFound{call.name});
  }
  const builtins::filters::Filter& filter = *found->second;
  // Each filter overwrites the mark left by the one before, so in a chain the last filter that
  // runs decides.
  escape_mark = !filter.is_safe();
  auto args = eval_arguments(call.args);
  if (!args.ok()) return Error::call_filter(call.name, std::move(args).error());
  auto result = filter.filter(value, *args);
  if (!result.ok()) return Error::call_filter(call.name, std::move(result).error());
  return ValueHandle(std::move(*result));
}

Result<ValueHandle> Processor::eval_vellet_fn_call(const ast::FunctionCall& call,
                                                   bool& escape_mark) {
  auto found = registry_->functions.find(call.name);
  if (found == registry_->functions.end()) {
    return Error(errors::kind::FunctionNotFound{call.name});
  }
  const builtins::functions::Function& function = *found->second;
  escape_mark = !function.is_safe();
  auto args = eval_arguments(call.args);
  if (!args.ok()) return Error::call_function(call.name, std::move(args).error());
  // Every top-level context entry named "__..." goes to every function call.
  const Object& entries = render_context_->entries();
  // Relies on the entries being sorted by name, which puts those with the prefix side by side.
  // With "__a", "__b" and "name", the loop starts at "__a" and stops at "name".
  for (auto it = entries.lower_bound(std::string_view("__"));
       it != entries.end() && it->first.compare(0, 2, "__") == 0; ++it) {
    // A context entry replaces an argument of the same name given in the call. Variables from set
    // tags are not among these entries, which come from the render context alone.
    args->insert_or_assign(it->first, it->second);
  }
  auto result = function.call(*args);
  if (!result.ok()) return Error::call_function(call.name, std::move(result).error());
  return ValueHandle(std::move(*result));
}

Result<bool> Processor::eval_test(const ast::Test& test) {
  auto found = registry_->tests.find(test.name);
  if (found == registry_->tests.end()) return Error(errors::kind::TestNotFound{test.name});
  std::vector<Value> args;
  args.reserve(test.args.size());
  {
    EscapeOff off(*this);
    for (const ast::Expr& arg : test.args) {
      auto v = eval_expression(arg);
      if (!v.ok()) return Error::call_test(test.name, std::move(v).error());
      args.push_back(std::move(*v).into_owned());
    }
  }
  std::optional<Value> tested;
  // A failed look-up is not an error here: the test receives a null pointer and can answer for a
  // missing variable. A variable that exists but holds null arrives as a pointer to a null value.
  if (auto found_value = lookup_ident(std::string_view(test.ident)); found_value.ok()) {
    tested = std::move(*found_value).into_owned();
  }
  auto answer = found->second->test(tested ? &*tested : nullptr, args);
  if (!answer.ok()) return Error::call_test(test.name, std::move(answer).error());
  return *answer != test.negated;
}

Result<void> Processor::eval_macro_call(const ast::MacroCall& call, Writer& out) {
  std::string_view scope;
  // Picks the template whose macro namespaces apply: that of the innermost block being rendered,
  // else the root if its name differs from that of `template_`, else the active template.
  if (!block_stack_.empty()) {
    scope = block_stack_.back().template_name;
  } else if (root_->name != template_->name) {
    scope = root_->name;
  } else {
    scope = call_stack_.active_template().name;
  }
  auto found = KIV_TRY(macros_.lookup_macro(scope, call.namespace_, call.name));
  stack_frame::Assignments params;
  params.reserve(found.definition->args.size());
  // The loop follows the definition, so arguments the macro does not declare are ignored.
  for (const auto& [param, default_value] : found.definition->args) {
    auto given = call.args.find(param);
    const ast::Expr* arg = given != call.args.end() ? &given->second
                           : default_value          ? &*default_value
                                                    : nullptr;
    if (arg == nullptr) {
      return Error::msg(fmt::format("Macro `{}` is missing the argument `{}`", call.name, param));
    }
    // Runs before the macro's frame is pushed, so given arguments and defaults alike see the
    // caller's variables, and a default can't refer to another parameter.
    params.set(param, KIV_TRY(safe_eval_expression(*arg)));
  }
  auto defining = registry_->templates.find(found.file);
  if (defining == registry_->templates.end()) return Error::template_not_found(found.file);
  call_stack_.push_macro_frame(call.namespace_, call.name, std::move(params), defining->second);
  // On an error this returns before the pop and leaves the frame behind. That is harmless when the
  // error ends the render; `eval_as_bool`, which may drop one, unwinds the stack itself.
  KIV_TRY(render_called_body(found.definition->body, out));
  call_stack_.pop();
  return {};
}

// Collects the macro's output in a buffer of its own, for calls whose result is used as a value or
// a condition rather than written straight out.
Result<std::string> Processor::render_macro_to_string(const ast::MacroCall& call) {
  return utils::render_to_string([&] { return "macro " + call.name; },
                                 [&](Writer& buffer) { return eval_macro_call(call, buffer); });
}

}  // namespace vellet::renderer::processor
