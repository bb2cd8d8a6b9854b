/*
 * Copies, frees, compares and prints expression trees without deepening the call stack as an
 * operator chain grows. In a chain such as `1 + 2 + 3` each node holds the part before it as its
 * left operand, so a long expression is a tree that is deep on its left side. Copying, comparing
 * and printing therefore follow left operands step by step and leave recursion to right operands,
 * filters and arguments. Freeing reshapes the tree instead, as it must not allocate. The debug
 * texts are pieced together from small printers that call `debug` again for nested values.
 */
#include "template-engine/parser/ast.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

#include "template-engine/debug_text.hpp"

namespace vellet::parser::ast {

namespace detail {

// Reaches the pointer inside a box: `slot` by reference, so that a subtree can be moved out and
// leave null behind, and `adopt` to box a node already built without copying it.
struct BoxAccess {
  static std::unique_ptr<Expr>& slot(Box<Expr>& box) { return box.p_; }
  static Box<Expr> adopt(std::unique_ptr<Expr> p) { return Box<Expr>(std::move(p)); }
};

}  // namespace detail

namespace {

using detail::BoxAccess;

// Points at the two boxes inside a node. The pointers stay good while the node lives, even when
// the `unique_ptr` that owns it is moved, and `release_boxed` counts on this.
struct Operands {
  Box<Expr>* lhs;
  Box<Expr>* rhs;
};

// The kinds named here must be the same as in `left_operand`, `right_operand` and
// `copy_with_left`. A kind with operands left out here would have its chain freed by nested
// destructors, one call level per node.
std::optional<Operands> operands(Expr& e) {
  if (auto* m = std::get_if<MathExpr>(&e.val)) return Operands{&m->lhs, &m->rhs};
  if (auto* l = std::get_if<LogicExpr>(&e.val)) return Operands{&l->lhs, &l->rhs};
  if (auto* in = std::get_if<In>(&e.val)) return Operands{&in->lhs, &in->rhs};
  return std::nullopt;
}

// `node` with `lhs` as its left operand and copies of everything else.
std::unique_ptr<Expr> copy_with_left(const Expr& node, std::unique_ptr<Expr> lhs) {
  Box<Expr> left = BoxAccess::adopt(std::move(lhs));
  // Each kind is rebuilt field by field. Copying `v` whole and then replacing its left operand
  // would copy the rest of the chain again at every node.
  ExprVal val = std::visit(
      [&](const auto& v) -> ExprVal {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, MathExpr>) {
          return MathExpr{std::move(left), v.rhs, v.op};
        } else if constexpr (std::is_same_v<V, LogicExpr>) {
          return LogicExpr{std::move(left), v.rhs, v.op};
        } else if constexpr (std::is_same_v<V, In>) {
          return In{std::move(left), v.rhs, v.negated};
        } else {
          return v;  // not reached: only values with operands are rebuilt
        }
      },
      node.val.variant());
  auto out = std::make_unique<Expr>(std::move(val), node.filters);
  // The constructor is given only the value and the filters, so the negation has to be carried
  // over separately.
  out->negated = node.negated;
  return out;
}

}  // namespace

namespace detail {

// Walks down to the leftmost operand, noting the nodes passed, then rebuilds from the bottom up.
// For `a + b + c` the list holds the whole sum and then `a + b`; `a` is copied first, wrapped into
// `a + b`, and that into the whole. The list lives on the heap, so length costs memory and not
// stack.
std::unique_ptr<Expr> copy_boxed(const Expr& e) {
  std::vector<const Expr*> chain;
  const Expr* leaf = &e;
  while (const Expr* lhs = left_operand(leaf->val)) {
    chain.push_back(leaf);
    leaf = lhs;
  }
  // The leaf has no left operand, so this plain copy cannot start down the chain again. An
  // expression without operands ends here with an empty list.
  auto built = std::make_unique<Expr>(*leaf);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    built = copy_with_left(**it, std::move(built));
  }
  return built;
}

// Frees the tree by rotations: a left operand that has operands of its own becomes the
// root, the old root hanging under its right operand, until the root's left operand has
// none; then the root goes and its right operand is next. No memory is needed, so this
// never fails.
void release_boxed(std::unique_ptr<Expr> root) noexcept {
  while (root) {
    std::optional<Operands> ops = operands(*root);
    if (!ops) return;  // `root` goes here, freeing no chain of its own
    std::unique_ptr<Expr>& lhs = BoxAccess::slot(*ops->lhs);
    std::optional<Operands> lhs_ops = lhs ? operands(*lhs) : std::nullopt;
    // For `(a + b) + c` the rotation gives `a + (b + c)`; the next pass frees the top node with
    // `a`, the one after it the node with `b`, and `c` goes last. Each rotation adds one node to
    // the chain of right operands, which nodes leave only by being freed, so the work grows
    // linearly with the tree.
    if (lhs_ops) {
      // The order of these moves matters: the left operand is taken out before its slot is
      // refilled, and its right operand before the old root goes there. Otherwise an assignment
      // would destroy a subtree still in use.
      std::unique_ptr<Expr> top = std::move(lhs);
      std::unique_ptr<Expr>& top_rhs = BoxAccess::slot(*lhs_ops->rhs);
      lhs = std::move(top_rhs);
      top_rhs = std::move(root);
      root = std::move(top);
    } else {
      // The right operand leaves before the root is destroyed, so the root takes along only a left
      // operand without operands of its own.
      std::unique_ptr<Expr> next = std::move(BoxAccess::slot(*ops->rhs));
      root = std::move(next);
    }
  }
}

}  // namespace detail

// Null marks the end of a chain and is what the loops above and in `operator==` stop at.
const Expr* left_operand(const ExprVal& v) {
  if (const auto* m = std::get_if<MathExpr>(&v)) return m->lhs.get();
  if (const auto* l = std::get_if<LogicExpr>(&v)) return l->lhs.get();
  if (const auto* in = std::get_if<In>(&v)) return in->lhs.get();
  return nullptr;
}

// Callers dereference the result unchecked once they have seen a left operand, so a node must have
// both operands or neither.
const Expr* right_operand(const ExprVal& v) {
  if (const auto* m = std::get_if<MathExpr>(&v)) return m->rhs.get();
  if (const auto* l = std::get_if<LogicExpr>(&v)) return l->rhs.get();
  if (const auto* in = std::get_if<In>(&v)) return in->rhs.get();
  return nullptr;
}

// Along the chain of left operands by a loop; everything else by recursion, which the
// grammar bounds.
bool operator==(const Expr& a, const Expr& b) {
  const Expr* x = &a;
  const Expr* y = &b;
  while (true) {
    if (x->negated != y->negated || x->filters != y->filters) return false;
    // Equal kinds are what lets the `std::get` calls below succeed and gives `y` a left operand
    // wherever `x` has one.
    if (x->val.index() != y->val.index()) return false;
    const Expr* x_lhs = left_operand(x->val);
    if (x_lhs == nullptr) return x->val.variant() == y->val.variant();
    if (const auto* m = std::get_if<MathExpr>(&x->val)) {
      if (m->op != std::get<MathExpr>(y->val).op) return false;
    } else if (const auto* l = std::get_if<LogicExpr>(&x->val)) {
      if (l->op != std::get<LogicExpr>(y->val).op) return false;
    } else if (std::get<In>(x->val).negated != std::get<In>(y->val).negated) {
      return false;
    }
    // The right operands are compared before the step to the left, so `1 + 2 + 3` against `1 + 2 +
    // 4` fails in the first pass, while a difference in the leftmost operand shows only at the
    // end.
    if (!(*right_operand(x->val) == *right_operand(y->val))) return false;
    x = x_lhs;
    y = left_operand(y->val);
  }
}

// The variant's own comparison needs this and the next two to compile, though `operator==` on
// `Expr` uses that comparison only for values without operands.
bool operator==(const MathExpr& a, const MathExpr& b) {
  return a.op == b.op && a.rhs == b.rhs && a.lhs == b.lhs;
}
bool operator==(const LogicExpr& a, const LogicExpr& b) {
  return a.op == b.op && a.rhs == b.rhs && a.lhs == b.lhs;
}
bool operator==(const In& a, const In& b) {
  return a.negated == b.negated && a.rhs == b.rhs && a.lhs == b.lhs;
}
bool operator==(const FunctionCall& a, const FunctionCall& b) {
  return a.name == b.name && a.args == b.args;
}
bool operator==(const MacroCall& a, const MacroCall& b) {
  return a.namespace_ == b.namespace_ && a.name == b.name && a.args == b.args;
}
bool operator==(const Test& a, const Test& b) {
  return a.ident == b.ident && a.negated == b.negated && a.name == b.name && a.args == b.args;
}
bool operator==(const Array& a, const Array& b) { return a.values == b.values; }
bool operator==(const StringConcat& a, const StringConcat& b) { return a.values == b.values; }
bool operator==(const Block& a, const Block& b) { return a.name == b.name && a.body == b.body; }
bool operator==(const MacroDefinition& a, const MacroDefinition& b) {
  return a.name == b.name && a.args == b.args && a.body == b.body;
}
bool operator==(const Forloop& a, const Forloop& b) {
  return a.key == b.key && a.value == b.value && a.container == b.container && a.body == b.body &&
         a.else_body == b.else_body;
}
bool operator==(const FilterSection& a, const FilterSection& b) {
  return a.filter == b.filter && a.body == b.body;
}
bool operator==(const IfBranch& a, const IfBranch& b) {
  return a.ws == b.ws && a.condition == b.condition && a.body == b.body;
}
bool operator==(const ElseBranch& a, const ElseBranch& b) {
  return a.ws == b.ws && a.body == b.body;
}
bool operator==(const If& a, const If& b) {
  return a.branches == b.branches && a.else_branch == b.else_branch;
}

// A text `a` followed by the identifier `b.c` gives `'a' ~ b.c`. Parts of other kinds appear as
// `unknown`, and no parts give an empty text.
std::string StringConcat::to_template_string() const {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += " ~ ";
    if (const auto* s = std::get_if<std::string>(&values[i])) {
      out += "'" + *s + "'";
    } else if (const auto* id = std::get_if<Ident>(&values[i])) {
      out += id->path;
    } else {
      out += "unknown";
    }
  }
  return out;
}

// Only the first filter counts: `x | default(value=1) | upper` qualifies, `x | upper |
// default(value=1)` does not.
bool Expr::has_default_filter() const {
  return !filters.empty() && filters.front().name == "default";
}

// Writes the shortest digits that read back as the same number, in a form that shows it is a
// float: 3 gives `3.0`, 0.0001 stays `0.0001`, 0.00001 gives `1e-5`.
std::string debug_double(double d) {
  if (std::isnan(d)) return "NaN";
  // Infinities must leave here, since they would count as scientific below and their text has no
  // exponent to split off.
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  double magnitude = std::fabs(d);
  char buf[64];
  // Zero is kept out of the scientific form although it is below 1e-4. With these bounds the fixed
  // form stays short, so the buffer suffices and the result needs no error check.
  bool scientific = magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (scientific) {
    // "1.5e+16" is written "1.5e16", "1e-05" as "1e-5".
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = exponent[0] == '-';
    // Skips the sign and the padding zeros, `-05` leaving `5`. A digit is found each time because
    // numbers with exponent zero are written in fixed form.
    std::size_t digits = exponent.find_first_not_of("+-0");
    return mantissa + "e" + (negative ? "-" : "") + exponent.substr(digits);
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

namespace {

template <class T, class F>
std::string debug_list(const std::vector<T>& items, F&& one) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += one(items[i]);
  }
  return out + "]";
}

std::string debug_args(const Args& args) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : args) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(name) + ": " + debug(value);
  }
  return out + "}";
}

std::string debug_exprs(const std::vector<Expr>& exprs) {
  return debug_list(exprs, [](const Expr& e) { return debug(e); });
}

}  // namespace

std::string debug(MathOperator op) {
  switch (op) {
    case MathOperator::Add:
      return "Add";
    case MathOperator::Sub:
      return "Sub";
    case MathOperator::Mul:
      return "Mul";
    case MathOperator::Div:
      return "Div";
    case MathOperator::Modulo:
      return "Modulo";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new operator is not handled.
  return "Add";
}

std::string debug(LogicOperator op) {
  switch (op) {
    case LogicOperator::Gt:
      return "Gt";
    case LogicOperator::Gte:
      return "Gte";
    case LogicOperator::Lt:
      return "Lt";
    case LogicOperator::Lte:
      return "Lte";
    case LogicOperator::Eq:
      return "Eq";
    case LogicOperator::NotEq:
      return "NotEq";
    case LogicOperator::And:
      return "And";
    case LogicOperator::Or:
      return "Or";
  }
  return "Eq";
}

std::string debug(const FunctionCall& f) {
  return "FunctionCall { name: " + debug_quote(f.name) + ", args: " + debug_args(f.args) + " }";
}

namespace {

const char* debug_bool(bool b) { return b ? "true" : "false"; }

// The debug text of a value without operands.
std::string debug_leaf(const ExprVal& v) {
  // `std::visit` needs an overload that accepts each kind, which is why the kinds with operands
  // have one too.
  struct Printer {
    std::string operator()(const std::string& s) const { return "String(" + debug_quote(s) + ")"; }
    std::string operator()(std::int64_t i) const { return fmt::format("Int({})", i); }
    std::string operator()(double d) const { return "Float(" + debug_double(d) + ")"; }
    std::string operator()(bool b) const { return std::string("Bool(") + debug_bool(b) + ")"; }
    std::string operator()(const Ident& id) const { return "Ident(" + debug_quote(id.path) + ")"; }
    std::string operator()(const Test& t) const {
      return "Test(Test { ident: " + debug_quote(t.ident) + ", negated: " + debug_bool(t.negated) +
             ", name: " + debug_quote(t.name) + ", args: " + debug_exprs(t.args) + " })";
    }
    std::string operator()(const MacroCall& m) const {
      return "MacroCall(MacroCall { namespace: " + debug_quote(m.namespace_) +
             ", name: " + debug_quote(m.name) + ", args: " + debug_args(m.args) + " })";
    }
    std::string operator()(const FunctionCall& f) const { return "FunctionCall(" + debug(f) + ")"; }
    std::string operator()(const Array& a) const { return "Array(" + debug_exprs(a.values) + ")"; }
    std::string operator()(const StringConcat& s) const {
      // The parts are bare values, not expressions, so they print without `Expr`, negation or
      // filters.
      return "StringConcat(StringConcat { values: " +
             debug_list(s.values, [](const ExprVal& v) { return debug(v); }) + " })";
    }
    // Values with operands are printed by `debug` itself.
    std::string operator()(const MathExpr&) const { return {}; }
    std::string operator()(const LogicExpr&) const { return {}; }
    std::string operator()(const In&) const { return {}; }
  };
  return std::visit(Printer{}, v.variant());
}

// The fields of an `Expr` after its value.
std::string debug_expr_tail(const Expr& e) {
  // The last brace closes the `Expr { val: ` that the caller has already written.
  return std::string(", negated: ") + debug_bool(e.negated) +
         ", filters: " + debug_list(e.filters, [](const FunctionCall& f) { return debug(f); }) +
         " }";
}

}  // namespace

// Openings are written on the way down, the leaf in the middle and the remaining fields on the way
// up. For `1 + 2 - 3` that is two openings, `Int(1)`, then the right operand 2 with `Add`, then 3
// with `Sub`. Appending to one string avoids copying the inner text again at each level.
std::string debug(const ExprVal& v) {
  std::string out;
  walk_left_chain(
      v,
      [&](const ExprVal& node) {
        if (std::holds_alternative<MathExpr>(node)) {
          out += "Math(MathExpr { lhs: ";
        } else if (std::holds_alternative<LogicExpr>(node)) {
          out += "Logic(LogicExpr { lhs: ";
        } else {
          out += "In(In { lhs: ";
        }
        out += "Expr { val: ";
      },
      [&](const ExprVal& leaf) { out += debug_leaf(leaf); },
      [&](const ExprVal& node) {
        // Negation and filters belong to the left operand's `Expr`, not to its value, so they are
        // fetched through the node above it, and before the right operand to close that `Expr`
        // first.
        out += debug_expr_tail(*left_operand(node));
        out += ", rhs: " + debug(*right_operand(node));
        if (const auto* m = std::get_if<MathExpr>(&node)) {
          out += ", operator: " + debug(m->op) + " })";
        } else if (const auto* l = std::get_if<LogicExpr>(&node)) {
          out += ", operator: " + debug(l->op) + " })";
        } else {
          out += std::string(", negated: ") + debug_bool(std::get<In>(node).negated) + " })";
        }
      });
  return out;
}

std::string debug(const Expr& e) { return "Expr { val: " + debug(e.val) + debug_expr_tail(e); }

}  // namespace vellet::parser::ast
