/*
 * Renders a template by walking the nodes of its root ancestor and writing the result to a Writer.
 * render() hands each node to render_node, which dispatches on its type; nested content comes back
 * through render_body, or through render_called_body where nesting must be counted. Frames for
 * loops and includes live on the call stack, and the block stack records which definition of a
 * block is running. An error returns at once without unwinding either stack, because
 * get_error_location reads them to say where the render failed.
 */
#include "template-engine/renderer/processor.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/renderer/internal_fault.hpp"
#include "template-engine/renderer/limits.hpp"
#include "template-engine/utils.hpp"

namespace vellet::renderer::processor {

namespace node = ast::node;
using for_loop::ForLoop;

namespace {

using base::Overloaded;

// The registry guarantees that every ancestor name is a registered template.
const Template& registered(const vellet::Vellet& registry, std::string_view name) {
  auto found = registry.get_template(name);
  if (!found.ok()) internal_fault("an ancestor of a template is not in its registry");
  return **found;
}

// Whether rendering the node may tell the current loop to break or continue: text,
// printed values (a macro call has a frame of its own) and set tags never do.
bool may_end_body(const ast::Node& n) {
  // A node type not listed here counts as one that may end the body, at the cost of one extra look
  // at the call stack.
  return !(std::holds_alternative<node::Text>(n) || std::holds_alternative<node::VariableTag>(n) ||
           std::holds_alternative<node::Set>(n) || std::holds_alternative<node::Raw>(n) ||
           std::holds_alternative<node::Comment>(n));
}

}  // namespace

Result<Processor> Processor::create(const Template& tpl, const vellet::Vellet& registry,
                                    const context::Context& context, bool escape) {
  // Ancestors are ordered from nearest to farthest, so the last one holds the outermost page. The
  // nodes come from it, while blocks and macros are still resolved from `tpl`.
  const Template& root = tpl.ancestors.empty() ? tpl : registered(registry, tpl.ancestors.back());
  auto macros = macros::MacroCollection::from_original_template(tpl, registry);
  if (!macros.ok()) return std::move(macros).error();
  return Processor(tpl, root, registry, context, escape, std::move(*macros));
}

// The templates, the registry and the context are kept by address, so they must outlive the
// processor.
Processor::Processor(const Template& tpl, const Template& root, const vellet::Vellet& registry,
                     const context::Context& context, bool escape, macros::MacroCollection macros)
    : template_(&tpl),
      root_(&root),
      registry_(&registry),
      call_stack_(context, tpl),
      macros_(std::move(macros)),
      escape_(escape),
      render_context_(&context) {}

Result<void> Processor::render(Writer& out) {
  // The location is added here once, at the outermost level, while the stacks still stand as the
  // failing node left them.
  for (const ast::Node& n : root_->nodes) {
    Result<void> done = render_node_or_out_of_memory(n, out);
    if (!done.ok()) return Error::chain(get_error_location(), std::move(done).error());
  }
  return {};
}

// Running out of memory anywhere in a node (a value, a filter, the output) is the
// node's error: the frames and the block stack still say where it happened.
Result<void> Processor::render_node_or_out_of_memory(const ast::Node& n, Writer& out) {
  return or_out_of_memory([&] { return render_node(n, out); });
}

Result<void> Processor::render_body(const ast::Body& body, Writer& out) {
  // Bodies inside bodies of one template are bounded by how deep the parser nests; the
  // stack they take is watched all the same.
  if (stack_nearly_exhausted()) return depth_exceeded();
  std::string* buffer = out.buffer();
  for (const ast::Node& n : body) {
    // Text, the most common node, goes straight into an in-memory sink.
    if (const auto* text = std::get_if<node::Text>(&n); text != nullptr && buffer != nullptr) {
      buffer->append(text->text);
      // Appending directly bypasses write(), so the size limit has to be checked here.
      if (buffer->size() > out.limit()) return out.check_buffer();
      continue;
    }
    KIV_TRY(render_node(n, out));
    // A break inside an if ends the if's body first. The loop's body then sees the same request
    // after the if node and skips its remaining nodes too.
    if (may_end_body(n) && call_stack_.should_break_body()) break;
  }
  return {};
}

Result<void> Processor::render_called_body(const ast::Body& body, Writer& out) {
  // Bodies that start at depths 0 to 255 are accepted; one more inside them finds depth_ at 256
  // and fails. This is what stops a template that includes itself.
  if (depth_ >= kMaxRenderDepth) return depth_exceeded();
  ++depth_;
  KIV_TRY(render_body(body, out));  // after an error the depth no longer matters
  --depth_;
  return {};
}

Result<void> Processor::render_node(const ast::Node& n, Writer& out) {
  // The visitor needs a case for every node type, or it doesn't compile. Break and continue only
  // leave a request on the call stack, which render_body and render_for_loop act on. Macro imports
  // print nothing because their macros were collected before rendering.
  return std::visit(
      Overloaded{
          [&](const node::Text& t) { return out.write(t.text); },
          [&](const node::Raw& r) { return out.write(r.text); },
          [&](const node::VariableTag& v) { return render_variable(v.expr, out); },
          [&](const node::Set& s) { return eval_set(s.set); },
          [&](const node::FilterSection& f) { return render_filter_section(f.section, out); },
          [&](const node::Block& b) { return render_block(b.block, 0, out); },
          [&](const node::Super&) { return render_super(out); },
          [&](const node::Include& i) { return render_include(i, out); },
          [&](const node::Forloop& f) { return render_for_loop(f.forloop, out); },
          [&](const node::If& i) { return render_if(i.conditional, out); },
          [&](const node::Break&) { return call_stack_.break_for_loop(); },
          [&](const node::Continue&) { return call_stack_.continue_for_loop(); },
          [&](const node::Extends& e) -> Result<void> {
            // The rendered template's own extends tag isn't visited, since render() starts from
            // the root's nodes; included templates are rendered from their own nodes and can bring
            // one here.
            return Error::msg(fmt::format(
                "Inheritance in included templates is currently not supported: extended `{}`",
                e.name));
          },
          [&](const node::MacroDefinition& m) -> Result<void> {
            // Macros run through the macro collection, so a definition met as a node to print is
            // an error.
            return Error(errors::kind::InvalidMacroDefinition{m.definition.name});
          },
          [&](const node::ImportMacro&) -> Result<void> { return {}; },
          [&](const node::Comment&) -> Result<void> { return {}; },
      },
      n.variant());
}

Result<void> Processor::render_variable(const ast::Expr& expr, Writer& out) {
  // A bare macro call prints the macro's output unchanged: into an in-memory sink it is
  // rendered in place instead of through a text of its own, which nested macros (a
  // navigation tree) would otherwise copy once per level. The UTF-8 check of that
  // output stays, and is the only one its bytes get.
  if (std::string* buffer = out.buffer(); buffer != nullptr && expr.filters.empty() &&
                                          !expr.negated &&
                                          expr.val.kind() == ast::ExprKind::MacroCall) {
    const auto& call = std::get<ast::MacroCall>(expr.val);
    // Remembering the size marks where this macro's output begins: if the buffer holds 100 bytes
    // and the macro adds 40, the check below reads just bytes 100 to 139.
    std::size_t start = buffer->size();
    // Nested direct macro output lies inside the outer one's: checked once, there.
    bool outermost = !in_direct_macro_;
    in_direct_macro_ = true;
    Result<void> done = eval_macro_call(call, out);
    // Only the call that set the flag clears it, on failure as well. A nested call clearing it
    // would make later siblings count as outermost and be checked twice.
    if (outermost) in_direct_macro_ = false;
    if (!done.ok() || !outermost) return done;
    std::string_view written = std::string_view(*buffer).substr(start);
    // The offset is relative to the macro's own output, not to the whole buffer.
    std::size_t valid = base::utf8_valid_up_to(written);
    if (valid != written.size()) {
      return errors::Error::utf8_conversion_error(errors::Utf8Error(valid), "macro " + call.name);
    }
    // The final check of the whole output need not read it again.
    out.mark_utf8_checked(start, buffer->size());
    return {};
  }
  // The common case, a plain variable that exists, read where it lies; nothing runs
  // between finding it and writing it out.
  const Value* plain = peek_plain(expr);
  // Declared outside the branch because `value` may refer into it until the end of the function.
  std::optional<Evaluated> general;
  if (plain == nullptr) general = KIV_TRY(eval_expression_unescaped(expr));
  const Value& value = plain != nullptr ? *plain : general->value.get();
  // A plain variable has had no filter or function applied, so the escape setting and its type
  // decide alone. The general path reports whether escaping is still due.
  bool escape_pending = plain != nullptr ? escape_ && value.is_string() : general->escape_pending;
  if (escape_pending) {
    // Escaping straight into the output spares a temporary text per printed value.
    if (std::string* buffer = out.buffer();
        buffer != nullptr && registry_->escape_function() == &utils::escape_html) {
      utils::escape_html_into(*buffer, *value.as_string());
      if (buffer->size() > out.limit()) return out.check_buffer();
      return {};
    }
    return out.write(registry_->escape_function()(*value.as_string()));
  }
  return context::render(value, out);
}

Result<void> Processor::render_filter_section(const ast::FilterSection& section, Writer& out) {
  const std::string& name = section.filter.name;
  // A filter needs its whole input, so the body is rendered into a text of its own first. A break
  // inside the body still gets its output so far filtered, and the loop ends afterwards.
  std::string body = KIV_TRY(
      utils::render_to_string([&] { return "filter " + name; },
                              [&](Writer& buffer) { return render_body(section.body, buffer); }));
  // The values in the body were escaped as they were printed, so "safe" has nothing left to
  // change.
  if (name == "safe") return out.write(body);
  bool escape_mark = false;
  ValueHandle filtered =
      KIV_TRY(eval_filter(Value(std::move(body)), section.filter, escape_mark));
  // The filter's result is written without another escaping; escape_mark is filled for
  // eval_filter's sake and not read.
  return context::render(filtered.get(), out);
}

Result<void> Processor::render_block(const ast::Block& block, std::size_t level, Writer& out) {
  const Template& active = call_stack_.active_template();
  // The most derived definition wins: the active template's, else its nearest
  // ancestor's that defines the block, else the body written here.
  for (; level <= active.ancestors.size(); ++level) {
    const Template& level_tpl =
        level == 0 ? active : registered(*registry_, active.ancestors[level - 1]);
    auto chain = level_tpl.block_chains.find(block.name);
    if (chain != level_tpl.block_chains.end() && !chain->second.empty()) {
      // The level is recorded so that a super() in this body knows where to continue the search.
      block_stack_.push_back(BlockEntry{block.name, level_tpl.name, level});
      return render_called_body(chain->second.front().second.body, out);
    }
  }
  // The fallback body gets no block entry of its own, but it still counts towards the nesting
  // limit.
  return render_called_body(block.body, out);
}

Result<void> Processor::render_super(Writer& out) {
  auto top_level_error = [] { return Error::msg("Tried to use super() in the top level block"); };
  if (block_stack_.empty()) return top_level_error();
  // Copied rather than referenced, because the push_back below may move the stack's storage.
  BlockEntry top = block_stack_.back();
  const std::vector<std::string>& ancestors = template_->ancestors;
  // The search resumes one level above the running definition and skips ancestors that have none
  // for this block. From level 0 with two ancestors, it tries level 1 and then level 2.
  for (std::size_t next = top.level + 1; next <= ancestors.size(); ++next) {
    const Template& parent = registered(*registry_, ancestors[next - 1]);
    auto chain = parent.block_chains.find(std::string(top.name));
    if (chain == parent.block_chains.end() || chain->second.empty()) continue;
    const auto& [definer, definition] = chain->second.front();
    // The parent's body runs under its own level, so a super() inside it moves further up instead
    // of finding the same body again.
    block_stack_.push_back(BlockEntry{top.name, definer, next});
    KIV_TRY(render_called_body(definition.body, out));
    block_stack_.pop_back();
    if (next >= ancestors.size() && !block_stack_.empty()) block_stack_.pop_back();
    return {};
  }
  // No ancestor above the running definition has the block, so there is nothing for super() to
  // print.
  return top_level_error();
}

Result<void> Processor::render_include(const node::Include& include, Writer& out) {
  // The first name the registry knows is used. Once it is found, an error while rendering it is
  // returned: neither the later names nor ignore_missing cover it.
  for (const std::string& name : include.names) {
    auto found = registry_->get_template(name);
    if (!found.ok()) continue;
    const Template& included = **found;
    // Macros are looked up by template name, so the included template's namespaces must be present
    // before its body runs. Including it again, as in a loop, returns early because they are
    // already recorded.
    KIV_TRY(macros_.add_macros_from_template(*registry_, included));
    call_stack_.push_include_frame(name, included);
    KIV_TRY(render_called_body(included.nodes, out));
    call_stack_.pop();
    return {};
  }
  if (include.ignore_missing) return {};
  return Error::template_not_found("[" + fmt::format("{}", fmt::join(include.names, ", ")) + "]");
}

Result<void> Processor::render_if(const ast::If& conditional, Writer& out) {
  // Conditions are evaluated in order up to the first true one, so an error in a later condition
  // goes unnoticed.
  for (const ast::IfBranch& branch : conditional.branches) {
    if (KIV_TRY(eval_as_bool(branch.condition))) return render_body(branch.body, out);
  }
  if (conditional.else_branch) return render_body(conditional.else_branch->body, out);
  return {};
}

Result<void> Processor::render_for_loop(const ast::Forloop& loop, Writer& out) {
  // The name serves the error messages only. This chain also decides which expressions may be
  // looped over at all: identifiers, function calls and array literals.
  std::string container_name;
  const ast::ExprVal& container = loop.container.val;
  if (const auto* ident = std::get_if<ast::Ident>(&container)) {
    container_name = ident->path;
  } else if (const auto* call = std::get_if<ast::FunctionCall>(&container)) {
    container_name = call->name;
  } else if (std::holds_alternative<ast::Array>(container)) {
    container_name = "an array literal";
  } else {
    return Error::msg(fmt::format(
        "Forloop containers have to be an ident or a function call (tried to iterate on '{}')",
        ast::debug(container)));
  }
  ValueHandle items = KIV_TRY(safe_eval_expression(loop.container));
  auto not_a_map = [&] {
    return Error::msg(
        fmt::format("Tried to iterate using key value on variable `{}`, but it isn't an object/map",
                    container_name));
  };
  // Optional because a ForLoop can't exist without its values, and the container's type decides
  // how those are made.
  std::optional<ForLoop> made;
  switch (items->kind()) {
    case Value::Kind::List:
      if (loop.key) return not_a_map();
      made = ForLoop::from_array(loop.value, std::move(items));
      break;
    case Value::Kind::String:
      if (loop.key) return not_a_map();
      made = KIV_TRY(ForLoop::from_string(loop.value, std::move(items)));
      break;
    case Value::Kind::Map:
      if (!loop.key) {
        return Error::msg(fmt::format(
            "Tried to iterate using key value on variable `{}`, but it is missing a key",
            container_name));
      }
      // An owned map gives its members to the loop. A borrowed one is only referred to, so it must
      // stay in place until the loop ends.
      if (items.is_owned()) {
        made = ForLoop::from_object_owned(*loop.key, loop.value, std::move(items).into_owned());
      } else {
        made = ForLoop::from_object(*loop.key, loop.value, items.get());
      }
      break;
    default:
      return Error::msg(fmt::format(
          "Tried to iterate on a container (`{}`) that has a unsupported type", container_name));
  }
  // The count is read before the loop is moved into its frame. An empty container runs the else
  // body without any loop frame, so a break there would address an enclosing loop.
  std::size_t passes = made->len();
  if (passes == 0) {
    if (loop.else_body) return render_body(*loop.else_body, out);
    return {};
  }
  call_stack_.push_for_loop_frame(loop.value, std::move(*made));
  for (std::size_t i = 0; i < passes; ++i) {
    KIV_TRY(render_body(loop.body, out));
    // Checked before the increment, so a break in the second of three passes leaves at once. `i`
    // only counts passes; the position belongs to the loop in the frame, which increment_for_loop
    // must advance to keep both in step.
    if (call_stack_.should_break_for_loop()) break;
    KIV_TRY(call_stack_.increment_for_loop());
  }
  // Reached after a normal end and after a break; an error returns earlier and leaves the frame on
  // the stack.
  call_stack_.pop();
  return {};
}

// Works from the state the failure left behind, so it must run before anything is popped. A
// failing macro `input` in namespace `forms` gives "Failed to render 'page.html': error while
// rendering macro `forms::input`", followed by any note about the parent.
std::string Processor::get_error_location() const {
  std::string out = fmt::format("Failed to render '{}'", template_->name);
  const auto& frame = call_stack_.current();
  if (frame.kind == stack_frame::FrameType::Macro) {
    out += fmt::format(": error while rendering macro `{}::{}`", frame.macro_namespace, frame.name);
  }
  if (!block_stack_.empty()) {
    const BlockEntry& top = block_stack_.back();
    auto chain = template_->block_chains.find(std::string(top.name));
    if (chain != template_->block_chains.end() && top.level < chain->second.size()) {
      const std::string& definer = chain->second[top.level].first;
      if (definer != template_->name) out += fmt::format(" (error happened in '{}').", definer);
    } else {
      out += " (error happened in a parent template)";
    }
  } else if (!template_->ancestors.empty()) {
    // Outside any block, the nodes being rendered are the root's, so the last ancestor is named.
    out += fmt::format(" (error happened in '{}').", template_->ancestors.back());
  }
  return out;
}

}  // namespace vellet::renderer::processor
