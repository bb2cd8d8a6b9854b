/*
 * Turns syntax trees back into text through `dump` overloads that call one another. A body dumps
 * its nodes, a node goes through `NodeDump`, which dumps the expressions and bodies inside it, and
 * an expression puts its negation and filters around the text of its value. Values with a left and
 * a right operand are unrolled by `walk_left_chain`, so the left side of a long chain needs no
 * recursion here; the other values go to `LeafDump`. No state outlives a call.
 */
#include "template-engine/parser/dump.hpp"

#include <fmt/format.h>

#include "template-engine/debug_text.hpp"

namespace vellet::parser {

using namespace ast;

namespace {

std::string flags(const WS& ws) {
  if (!ws.left && !ws.right) return "";
  return std::string("<") + (ws.left ? '-' : '.') + (ws.right ? '-' : '.') + ">";
}

// For constructs with a start and an end tag: one flag set anywhere makes all four places print,
// so `end.left` alone gives "<..|-.>".
std::string flags(const WS& start, const WS& end) {
  if (!start.left && !start.right && !end.left && !end.right) return "";
  return std::string("<") + (start.left ? '-' : '.') + (start.right ? '-' : '.') + "|" +
         (end.left ? '-' : '.') + (end.right ? '-' : '.') + ">";
}

// Calls `one` on each item in the container's own order; the separator goes between items only, so
// an empty container gives an empty string.
template <class T, class F>
std::string join(const T& items, F&& one, const char* separator = ", ") {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += one(item);
  }
  return out;
}

std::string dump_args(const Args& args) {
  // An argument given without a name is stored by the parser under `ast::kUnnamedArg`, so that key
  // is printed in front of it like a written name.
  return join(args, [](const auto& kv) { return kv.first + "=" + dump(kv.second); });
}

std::string dump_call(const FunctionCall& f) { return f.name + "(" + dump_args(f.args) + ")"; }

// A filter without arguments prints as its bare name, so `x | f` and `x | f()` have the same text.
// Filter sections use `dump_call` instead and keep the parentheses.
std::string dump_filter(const FunctionCall& f) { return f.args.empty() ? f.name : dump_call(f); }

const char* sign(MathOperator op) {
  switch (op) {
    case MathOperator::Add:
      return "+";
    case MathOperator::Sub:
      return "-";
    case MathOperator::Mul:
      return "*";
    case MathOperator::Div:
      return "/";
    case MathOperator::Modulo:
      return "%";
  }
  // Reached only by a value that no case names, as each case returns.
  return "?";
}

const char* sign(LogicOperator op) {
  switch (op) {
    case LogicOperator::Gt:
      return ">";
    case LogicOperator::Gte:
      return ">=";
    case LogicOperator::Lt:
      return "<";
    case LogicOperator::Lte:
      return "<=";
    case LogicOperator::Eq:
      return "==";
    case LogicOperator::NotEq:
      return "!=";
    case LogicOperator::And:
      return "and";
    case LogicOperator::Or:
      return "or";
  }
  return "?";
}

// Nested bodies stay on one line, separated by commas, while the public overload for a body puts
// line breaks between its nodes.
std::string dump_body(const Body& body) {
  return "[" + join(body, [](const Node& n) { return dump(n); }) + "]";
}

// A value without operands; those with operands are printed by `dump` itself.
struct LeafDump {
  std::string operator()(const std::string& s) const { return debug_quote(s); }
  std::string operator()(std::int64_t i) const { return std::to_string(i); }
  std::string operator()(double d) const { return debug_double(d); }
  // Marked, as an identifier may be named "true" too ("x in true" looks one up).
  std::string operator()(bool b) const { return b ? "Bool(true)" : "Bool(false)"; }
  std::string operator()(const Ident& id) const { return id.path; }
  // The empty results are here because `std::visit` needs an overload for every alternative;
  // `dump` writes math, logic and `in` values itself.
  std::string operator()(const MathExpr&) const { return {}; }
  std::string operator()(const LogicExpr&) const { return {}; }
  std::string operator()(const Test& t) const {
    std::string args =
        t.args.empty() ? "" : "(" + join(t.args, [](const Expr& e) { return dump(e); }) + ")";
    return "(" + t.ident + " is " + (t.negated ? "not " : "") + t.name + args + ")";
  }
  std::string operator()(const MacroCall& m) const {
    return m.namespace_ + "::" + m.name + "(" + dump_args(m.args) + ")";
  }
  std::string operator()(const FunctionCall& f) const { return dump_call(f); }
  std::string operator()(const Array& a) const {
    return "[" + join(a.values, [](const Expr& e) { return dump(e); }) + "]";
  }
  std::string operator()(const StringConcat& s) const {
    return "concat(" + join(s.values, [](const ExprVal& v) { return dump(v); }) + ")";
  }
  std::string operator()(const In&) const { return {}; }
};

// Decides for both the head and the tail, so an opening brace gets its closing one.
bool decorated(const Expr& e) { return e.negated || !e.filters.empty(); }

// What an expression's text has before and after its value: "{not " and " | f}".
std::string expr_head(const Expr& e) {
  if (!decorated(e)) return "";
  return e.negated ? "{not " : "{";
}
std::string expr_tail(const Expr& e) {
  if (!decorated(e)) return "";
  std::string out;
  for (const FunctionCall& f : e.filters) out += " | " + dump_filter(f);
  return out + "}";
}

// `v` must hold a math, logic or `in` value: with another alternative `std::get` throws
// `std::bad_variant_access`.
std::string infix(const ExprVal& v) {
  if (const auto* m = std::get_if<MathExpr>(&v)) return std::string(" ") + sign(m->op) + " ";
  if (const auto* l = std::get_if<LogicExpr>(&v)) return std::string(" ") + sign(l->op) + " ";
  return std::get<In>(v).negated ? " not in " : " in ";
}

struct NodeDump {
  std::string operator()(const node::Super&) const { return "Super"; }
  std::string operator()(const node::Text& t) const { return "Text(" + debug_quote(t.text) + ")"; }
  std::string operator()(const node::VariableTag& v) const {
    return "Var" + flags(v.ws) + "(" + dump(v.expr) + ")";
  }
  std::string operator()(const node::MacroDefinition& m) const {
    // A parameter without a default prints its name alone, as in "Macro(f(a, b=1)) [...]".
    std::string args = join(m.definition.args, [](const auto& kv) {
      return kv.second ? kv.first + "=" + dump(*kv.second) : kv.first;
    });
    return "Macro" + flags(m.start_ws, m.end_ws) + "(" + m.definition.name + "(" + args + ")) " +
           dump_body(m.definition.body);
  }
  std::string operator()(const node::Extends& e) const {
    return "Extends" + flags(e.ws) + "(" + debug_quote(e.name) + ")";
  }
  std::string operator()(const node::Include& i) const {
    return "Include" + flags(i.ws) + "(" + debug_quote_list(i.names) +
           (i.ignore_missing ? ", ignore_missing" : "") + ")";
  }
  std::string operator()(const node::ImportMacro& i) const {
    return "Import" + flags(i.ws) + "(" + debug_quote(i.file) + " as " + i.namespace_ + ")";
  }
  std::string operator()(const node::Set& s) const {
    return std::string(s.set.global ? "SetGlobal" : "Set") + flags(s.ws) + "(" + s.set.key + " = " +
           dump(s.set.value) + ")";
  }
  std::string operator()(const node::Raw& r) const {
    return "Raw" + flags(r.start_ws, r.end_ws) + "(" + debug_quote(r.text) + ")";
  }
  std::string operator()(const node::FilterSection& f) const {
    return "Filter" + flags(f.start_ws, f.end_ws) + "(" + dump_call(f.section.filter) + ") " +
           dump_body(f.section.body);
  }
  std::string operator()(const node::Block& b) const {
    return "Block" + flags(b.start_ws, b.end_ws) + "(" + b.block.name + ") " +
           dump_body(b.block.body);
  }
  std::string operator()(const node::Forloop& f) const {
    const Forloop& loop = f.forloop;
    std::string names = loop.key ? *loop.key + ", " + loop.value : loop.value;
    std::string out = "For" + flags(f.start_ws, f.end_ws) + "(" + names + " in " +
                      dump(loop.container) + ") " + dump_body(loop.body);
    // An else body that is present but empty still prints, as " else []", which tells it from a
    // loop without one.
    if (loop.else_body) out += " else " + dump_body(*loop.else_body);
    return out;
  }
  // Each branch shows the flags of its own tag inside the parentheses; those of the end tag follow
  // the closing one.
  std::string operator()(const node::If& i) const {
    std::string out = "If(";
    for (std::size_t n = 0; n < i.conditional.branches.size(); ++n) {
      const IfBranch& b = i.conditional.branches[n];
      if (n > 0) out += "; ";
      out += (n == 0 ? "if" : "elif") + flags(b.ws) + " " + dump(b.condition) + " " +
             dump_body(b.body);
    }
    if (const auto& e = i.conditional.else_branch) {
      out += "; else" + flags(e->ws) + " " + dump_body(e->body);
    }
    return out + ")" + flags(i.end_ws);
  }
  std::string operator()(const node::Break& b) const { return "Break" + flags(b.ws); }
  std::string operator()(const node::Continue& c) const { return "Continue" + flags(c.ws); }
  std::string operator()(const node::Comment& c) const {
    return "Comment" + flags(c.ws) + "(" + debug_quote(c.text) + ")";
  }
};

}  // namespace

// For `a - b - c`, stored as ((a - b) - c), the first callback writes "(" for each operation from
// the outside in, the leaf adds "a", and the last callback closes from the inside out with " - b)"
// and " - c)".
std::string dump(const ExprVal& v) {
  std::string out;
  walk_left_chain(
      v, [&](const ExprVal& node) { out += "(" + expr_head(*left_operand(node)); },
      [&](const ExprVal& leaf) { out += std::visit(LeafDump{}, leaf.variant()); },
      [&](const ExprVal& node) {
        // The tail of the left operand comes before the operator, to match the head written after
        // "(": `x | f` plus 1 gives "({x | f} + 1)".
        out += expr_tail(*left_operand(node)) + infix(node) + dump(*right_operand(node)) + ")";
      });
  return out;
}

std::string dump(const Expr& e) { return expr_head(e) + dump(e.val) + expr_tail(e); }

std::string dump(const Node& n) { return std::visit(NodeDump{}, n.variant()); }

std::string dump(const Body& nodes) {
  return join(
      nodes, [](const Node& n) { return dump(n); }, "\n");
}

}  // namespace vellet::parser
