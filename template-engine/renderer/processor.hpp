#pragma once
// The walker of one render job: visits the syntax tree node by node, evaluates
// expressions, and writes the output into a sink. It resolves which definition of a
// block is rendered, super(), includes, loops, conditions, set tags, filter sections and
// macro calls, and reports the first error with where it happened.
//
// A processor lives for one render on one thread. It only reads the registry and the
// context; its own state is the call stack, the block stack, the macro collection and
// the escape switch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/context.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/parser/ast.hpp"
#include "template-engine/renderer/arithmetic.hpp"
#include "template-engine/renderer/call_stack.hpp"
#include "template-engine/renderer/macros.hpp"
#include "template-engine/template.hpp"
#include "template-engine/value.hpp"
#include "template-engine/writer.hpp"

namespace vellet::vellet {
class Vellet;
}

namespace vellet::renderer::processor {

namespace ast = parser::ast;
using errors::Error;
using errors::Result;

// Which block is being rendered: its name, the template whose definition is rendered,
// and the level of that definition (0: the active template, k: its k-th ancestor).
struct BlockEntry {
  std::string_view name;
  std::string_view template_name;
  std::size_t level;
};

// The variable that stands for a dump of every variable visible where it is used.
inline constexpr std::string_view kContextDump = "__vellet_context";

// A variable path ("a.b", "items[i]", "map['a.b']") through the call stack; fails with
// the "not found" texts that name the active template.
Result<ValueHandle> process_path(std::string_view path, const call_stack::CallStack& stack);
// The same for a path already split by the parser.
Result<ValueHandle> process_path(const ast::Ident& ident, const call_stack::CallStack& stack);

class Processor {
 public:
  // Fails when the macro namespaces of `tpl` cannot be collected.
  static Result<Processor> create(const Template& tpl, const vellet::Vellet& registry,
                                  const context::Context& context, bool escape);

  // Renders the root template's nodes; the first error comes back wrapped in an error
  // whose text says where it happened ("Failed to render 'page.html'...").
  Result<void> render(Writer& out);

 private:
  Processor(const Template& tpl, const Template& root, const vellet::Vellet& registry,
            const context::Context& context, bool escape, macros::MacroCollection macros);

  // The result of an expression before its final escaping: `escape_pending` is set when
  // the text must still be escaped on its way out.
  struct Evaluated {
    ValueHandle value;
    bool escape_pending = false;
  };

  // --- walking (processor.cpp) ---
  Result<void> render_node_or_out_of_memory(const ast::Node& n, Writer& out);
  Result<void> render_body(const ast::Body& body, Writer& out);
  // A body that costs a level of calls: a macro's, an included template's, a block's or
  // a parent's block through super().
  Result<void> render_called_body(const ast::Body& body, Writer& out);
  Result<void> render_node(const ast::Node& node, Writer& out);
  Result<void> render_variable(const ast::Expr& expr, Writer& out);
  Result<void> render_filter_section(const ast::FilterSection& section, Writer& out);
  Result<void> render_block(const ast::Block& block, std::size_t level, Writer& out);
  Result<void> render_super(Writer& out);
  Result<void> render_include(const ast::node::Include& include, Writer& out);
  Result<void> render_if(const ast::If& conditional, Writer& out);
  Result<void> render_for_loop(const ast::Forloop& loop, Writer& out);
  std::string get_error_location() const;

  // --- expressions (evaluation.cpp) ---
  Result<ValueHandle> eval_expression(const ast::Expr& expr);
  Result<ValueHandle> safe_eval_expression(const ast::Expr& expr);
  Result<Evaluated> eval_expression_unescaped(const ast::Expr& expr);
  // A plain variable (no filters, no not, no brackets) that exists, straight from the
  // call stack; nothing for every other expression, which takes the general path.
  std::optional<ValueHandle> lookup_plain(const ast::Expr& expr) const;
  // The same variable where it lies, for a caller that reads it before anything else
  // runs; null when `lookup_plain` must answer (see `CallStack::peek`).
  const Value* peek_plain(const ast::Expr& expr) const;
  const Value* peek_ident(const ast::Ident& ident) const;
  Result<void> eval_set(const ast::Set& set);
  Result<ValueHandle> lookup_ident(std::string_view key);
  Result<ValueHandle> lookup_ident(const ast::Ident& ident);
  Result<ValueHandle> get_default_value(const ast::Expr& expr);
  Result<ValueHandle> eval_filter(const Value& value, const ast::FunctionCall& call,
                                  bool& escape_mark);
  Result<ValueHandle> eval_vellet_fn_call(const ast::FunctionCall& call, bool& escape_mark);
  Result<bool> eval_test(const ast::Test& test);
  Result<void> eval_macro_call(const ast::MacroCall& call, Writer& out);
  Result<std::string> render_macro_to_string(const ast::MacroCall& call);
  Result<std::string> eval_string_concat(const ast::StringConcat& concat);
  Result<builtins::Arguments> eval_arguments(const ast::Args& args);

  // --- numbers and conditions (conditions.cpp) ---
  Result<MaybeNumber> eval_as_number(const ast::ExprVal& val);
  Result<MaybeNumber> eval_expr_as_number(const ast::Expr& expr);
  Result<bool> eval_as_bool(const ast::Expr& expr);
  // A chain of "and" and "or" whose top is `expr`, its not included.
  Result<bool> eval_connectives(const ast::Expr& expr);
  // A comparison: < <= > >= == !=.
  Result<bool> eval_comparison(const ast::LogicExpr& logic);
  Result<MaybeNumber> eval_math(const ast::MathExpr& math);
  Result<bool> eval_in_condition(const ast::In& in);

  // Switches escaping off until the guard goes, then restores it.
  class EscapeOff {
   public:
    explicit EscapeOff(Processor& p) : p_(p), saved_(p.escape_) { p.escape_ = false; }
    ~EscapeOff() { p_.escape_ = saved_; }
    EscapeOff(const EscapeOff&) = delete;
    EscapeOff& operator=(const EscapeOff&) = delete;

   private:
    Processor& p_;
    bool saved_;
  };

  const Template* template_;
  const Template* root_;
  const vellet::Vellet* registry_;
  call_stack::CallStack call_stack_;
  macros::MacroCollection macros_;
  bool escape_;
  std::vector<BlockEntry> block_stack_;
  const context::Context* render_context_;
  // How many macro calls, includes, blocks and super() calls are being rendered inside
  // one another.
  int depth_ = 0;
  // How many expressions are being evaluated inside one another.
  int expression_depth_ = 0;
  // The operations of the operator chains being evaluated, innermost last: each chain
  // takes the part above what it found and gives it back when done.
  std::vector<const ast::MathExpr*> math_chain_;
  std::vector<const ast::Expr*> logic_chain_;
  // Set while a macro's output is rendered straight into the sink's buffer.
  bool in_direct_macro_ = false;
};

}  // namespace vellet::renderer::processor
