#pragma once
// The syntax tree of a template: what the parser makes of a template text and what the
// renderer walks.
//
// A plain value tree: every record owns its children and texts outright (no sharing, no
// back references, no views into the source), so copying a tree copies all of it and a
// tree may move between threads. Variant alternatives stand in the order in which the
// language lists the kinds; `index()` follows it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellet::parser::ast {

struct Expr;
template <class T>
class Box;

// Operator chains ("1 + 1 + ...", "a or b or ...") group from the left, so a tree is as
// deep as a chain is long: the boxed operands are copied and freed by loops along the
// chain of left operands, never by recursion on its length.
namespace detail {
std::unique_ptr<Expr> copy_boxed(const Expr& e);
void release_boxed(std::unique_ptr<Expr> e) noexcept;
struct BoxAccess;
}  // namespace detail

// An owned, deep-copied value of a recursive type (the operands of `MathExpr`,
// `LogicExpr` and `In`).
template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const Box& other) : p_(detail::copy_boxed(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    std::unique_ptr<T> old = std::exchange(p_, std::move(other.p_));
    if (old) detail::release_boxed(std::move(old));
    return *this;
  }
  ~Box() {
    if (p_) detail::release_boxed(std::move(p_));
  }

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  const T* get() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  friend struct detail::BoxAccess;
  explicit Box(std::unique_ptr<T> p) : p_(std::move(p)) {}
  // Never null, except after being moved from.
  std::unique_ptr<T> p_;
};

// The whitespace-control flags of one tag: `left` for "{{-" / "{%-" / "{#-", `right` for
// "-}}" / "-%}" / "-#}".
struct WS {
  bool left = false;
  bool right = false;
  friend bool operator==(const WS&, const WS&) = default;
};

struct Node;
using Body = std::vector<Node>;

// Records that hold an `Expr` before it is complete define their comparison in ast.cpp,
// where it is.

enum class MathOperator : std::uint8_t { Add, Sub, Mul, Div, Modulo };
enum class LogicOperator : std::uint8_t { Gt, Gte, Lt, Lte, Eq, NotEq, And, Or };

struct MathExpr {
  Box<Expr> lhs;
  Box<Expr> rhs;
  MathOperator op;
  friend bool operator==(const MathExpr&, const MathExpr&);
};

struct LogicExpr {
  Box<Expr> lhs;
  Box<Expr> rhs;
  LogicOperator op;
  friend bool operator==(const LogicExpr&, const LogicExpr&);
};

// "lhs in rhs" or, negated, "lhs not in rhs"; `rhs` is the container.
struct In {
  Box<Expr> lhs;
  Box<Expr> rhs;
  bool negated = false;
  friend bool operator==(const In&, const In&);
};

// The argument maps keep no meaningful order; each name occurs once. The one unnamed
// argument (only the first may be unnamed) is stored under `kUnnamedArg`.
inline constexpr const char* kUnnamedArg = "__";
using Args = std::map<std::string, Expr>;

// A function call, or a filter with its arguments.
struct FunctionCall {
  std::string name;
  Args args;
  friend bool operator==(const FunctionCall&, const FunctionCall&);
};

// "namespace::name(...)".
struct MacroCall {
  std::string namespace_;
  std::string name;
  Args args;
  friend bool operator==(const MacroCall&, const MacroCall&);
};

// "ident is [not] name(args)": the arguments are positional.
struct Test {
  std::string ident;
  bool negated = false;
  std::string name;
  std::vector<Expr> args;
  friend bool operator==(const Test&, const Test&);
};

// A variable path exactly as written, dots and brackets included.
// A variable path. Where it splits is worked out once, when the tree is built, so that
// looking the variable up on each render does not scan the path again.
struct Ident {
  Ident() = default;
  Ident(std::string p) : path(std::move(p)) {  // NOLINT
    bool special = false;
    for (std::size_t i = 0; i < path.size() && !bracket; ++i) {
      char c = path[i];
      if (c == '.' && dot == std::string::npos) {
        dot = i;
      } else if (c == '.' || c == '"' || c == '~' || c == '/') {
        special = true;
      }
      bracket = c == '[';
    }
    plain_tail = dot != std::string::npos && !bracket && !special;
  }
  std::string path;
  // The position of the first "." before any "[", npos without one.
  std::size_t dot = std::string::npos;
  // Whether the path holds a "[" (an index that is looked up first).
  bool bracket = false;
  // Whether the path is a name, a dot and one more name, with nothing in either that a
  // path must decode (no quote, "~" or "/"): the member is then found directly.
  bool plain_tail = false;
  friend bool operator==(const Ident& a, const Ident& b) { return a.path == b.path; }
};

// An array literal, elements in source order.
struct Array {
  std::vector<Expr> values;
  friend bool operator==(const Array&, const Array&);
};

struct ExprVal;

// Operands joined with "~". Adjacent string literals are merged and empty ones left out
// by the parser, so `values` holds String, Int, Float, Ident and FunctionCall values.
struct StringConcat {
  std::vector<ExprVal> values;
  // A source-like text for messages: 'text' for a String, the path for an Ident,
  // "unknown" for anything else, joined with " ~ ".
  std::string to_template_string() const;
  friend bool operator==(const StringConcat&, const StringConcat&);
};

using ExprVariant = std::variant<std::string, std::int64_t, double, bool, Ident, MathExpr,
                                 LogicExpr, Test, MacroCall, FunctionCall, Array, StringConcat, In>;

enum class ExprKind : std::uint8_t {
  String,
  Int,
  Float,
  Bool,
  Ident,
  Math,
  Logic,
  Test,
  MacroCall,
  FunctionCall,
  Array,
  StringConcat,
  In,
};

// The value of an expression, in the alternative order of `ExprKind`. It is the variant
// itself, so std::visit, std::get_if and std::holds_alternative work on it directly.
struct ExprVal : ExprVariant {
  using ExprVariant::ExprVariant;
  using ExprVariant::operator=;
  ExprKind kind() const { return static_cast<ExprKind>(index()); }
  const ExprVariant& variant() const { return *this; }
  ExprVariant& variant() { return *this; }
  friend bool operator==(const ExprVal& a, const ExprVal& b) { return a.variant() == b.variant(); }
};

// An expression: a value, a leading "not", and the filters applied left to right.
struct Expr {
  ExprVal val;
  bool negated = false;
  std::vector<FunctionCall> filters;

  Expr() : val(std::string()) {}
  explicit Expr(ExprVal v) : val(std::move(v)) {}
  Expr(ExprVal v, std::vector<FunctionCall> f) : val(std::move(v)), filters(std::move(f)) {}

  // Whether the first filter (only the first) is "default".
  bool has_default_filter() const;
  friend bool operator==(const Expr&, const Expr&);
};

// The two operands of a `MathExpr`, `LogicExpr` or `In` value; null for every other
// kind. The left operand is where operator chains grow.
const Expr* left_operand(const ExprVal& v);
const Expr* right_operand(const ExprVal& v);

// Walks the chain of left operands down from `top`: `enter(v)` for each value that has
// operands, outermost first, then `leaf(v)` for the first value that has none, then
// `leave(v)` for each value that has operands, innermost first. Texts of arbitrarily
// long chains are built with it instead of by recursion.
template <class Enter, class Leaf, class Leave>
void walk_left_chain(const ExprVal& top, Enter&& enter, Leaf&& leaf, Leave&& leave) {
  std::vector<const ExprVal*> chain;
  const ExprVal* v = &top;
  while (const Expr* lhs = left_operand(*v)) {
    enter(*v);
    chain.push_back(v);
    v = &lhs->val;
  }
  leaf(*v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) leave(**it);
}

struct Block {
  std::string name;
  Body body;
  friend bool operator==(const Block&, const Block&);
};

struct MacroDefinition {
  std::string name;
  // Each parameter with its default, absent when it has none.
  std::map<std::string, std::optional<Expr>> args;
  Body body;
  friend bool operator==(const MacroDefinition&, const MacroDefinition&);
};

struct Forloop {
  std::optional<std::string> key;  // only for "for key, value in ..."
  std::string value;
  Expr container;
  Body body;
  std::optional<Body> else_body;  // present exactly when an else tag was written
  friend bool operator==(const Forloop&, const Forloop&);
};

struct FilterSection {
  FunctionCall filter;
  Body body;
  friend bool operator==(const FilterSection&, const FilterSection&);
};

struct Set {
  std::string key;
  Expr value;
  bool global = false;  // "set_global"
  friend bool operator==(const Set&, const Set&) = default;
};

struct IfBranch {
  WS ws;
  Expr condition;
  Body body;
  friend bool operator==(const IfBranch&, const IfBranch&);
};

struct ElseBranch {
  WS ws;
  Body body;
  friend bool operator==(const ElseBranch&, const ElseBranch&);
};

// The if branch, then each elif branch; never empty.
struct If {
  std::vector<IfBranch> branches;
  std::optional<ElseBranch> else_branch;
  friend bool operator==(const If&, const If&);
};

// The sixteen kinds of node, named as the language names them.
namespace node {
struct Super {
  friend bool operator==(const Super&, const Super&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct VariableTag {
  WS ws;
  Expr expr;
  friend bool operator==(const VariableTag&, const VariableTag&) = default;
};
struct MacroDefinition {
  WS start_ws;
  ast::MacroDefinition definition;
  WS end_ws;
  friend bool operator==(const MacroDefinition&, const MacroDefinition&) = default;
};
struct Extends {
  WS ws;
  std::string name;
  friend bool operator==(const Extends&, const Extends&) = default;
};
struct Include {
  WS ws;
  std::vector<std::string> names;
  bool ignore_missing = false;
  friend bool operator==(const Include&, const Include&) = default;
};
struct ImportMacro {
  WS ws;
  std::string file;
  std::string namespace_;
  friend bool operator==(const ImportMacro&, const ImportMacro&) = default;
};
struct Set {
  WS ws;
  ast::Set set;
  friend bool operator==(const Set&, const Set&) = default;
};
struct Raw {
  WS start_ws;
  std::string text;
  WS end_ws;
  friend bool operator==(const Raw&, const Raw&) = default;
};
struct FilterSection {
  WS start_ws;
  ast::FilterSection section;
  WS end_ws;
  friend bool operator==(const FilterSection&, const FilterSection&) = default;
};
struct Block {
  WS start_ws;
  ast::Block block;
  WS end_ws;
  friend bool operator==(const Block&, const Block&) = default;
};
struct Forloop {
  WS start_ws;
  ast::Forloop forloop;
  WS end_ws;
  friend bool operator==(const Forloop&, const Forloop&) = default;
};
struct If {
  ast::If conditional;
  WS end_ws;  // the endif tag's
  friend bool operator==(const If&, const If&) = default;
};
struct Break {
  WS ws;
  friend bool operator==(const Break&, const Break&) = default;
};
struct Continue {
  WS ws;
  friend bool operator==(const Continue&, const Continue&) = default;
};
struct Comment {
  WS ws;
  std::string text;
  friend bool operator==(const Comment&, const Comment&) = default;
};
}  // namespace node

using NodeVariant =
    std::variant<node::Super, node::Text, node::VariableTag, node::MacroDefinition, node::Extends,
                 node::Include, node::ImportMacro, node::Set, node::Raw, node::FilterSection,
                 node::Block, node::Forloop, node::If, node::Break, node::Continue, node::Comment>;

// One element of a template's content. It is the variant itself, so std::visit,
// std::get_if and std::holds_alternative work on it directly.
struct Node : NodeVariant {
  using NodeVariant::NodeVariant;
  using NodeVariant::operator=;
  const NodeVariant& variant() const { return *this; }
  NodeVariant& variant() { return *this; }
  friend bool operator==(const Node& a, const Node& b) { return a.variant() == b.variant(); }
};

// One-line debug texts, in the form messages quote them:
// `Expr { val: Ident("x"), negated: false, filters: [] }`.
std::string debug(const Expr& e);
std::string debug(const ExprVal& v);
std::string debug(const FunctionCall& f);
std::string debug(MathOperator op);
std::string debug(LogicOperator op);
// A double as the debug texts print it: "3.0", "0.5", "1e16", "inf".
std::string debug_double(double d);

}  // namespace vellet::parser::ast
