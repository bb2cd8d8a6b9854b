// Expressions: matches of the expression rules to `Expr` and `ExprVal` values, with
// operator precedence applied by three fixed tables.

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "template-engine/debug_text.hpp"
#include "template-engine/parser/parse_steps.hpp"
#include "template-engine/parser/parser.hpp"

namespace vellet::parser {

using ast::Expr;
using ast::ExprVal;
using ast::FunctionCall;
using errors::Error;

// For a rule or tree shape that the parse functions have no case for. The fault is returned as an
// ordinary `Error`, so a grammar change that these functions do not follow surfaces as a message
// instead of ending the process.
Error internal_fault(const std::string& what) {
  return Error::msg("internal error: entered unreachable code: " + what);
}

namespace {

Error bare_internal_fault() { return Error::msg("internal error: entered unreachable code"); }

std::string name_of(const Pair& pair) { return std::string(rule_name(pair.rule())); }

}  // namespace

std::size_t child_count(const Pair& pair) {
  std::size_t n = 0;
  for ([[maybe_unused]] Pair child : pair.children()) ++n;
  return n;
}

// Recurses into the children, and each level quotes its whole text again, so the result can be far
// longer than the source it describes.
std::string debug_pair(const Pair& pair) {
  std::string inner;
  for (Pair child : pair.children()) {
    if (!inner.empty()) inner += ", ";
    inner += debug_pair(child);
  }
  return fmt::format(
      "Pair {{ rule: {}, span: Span {{ str: {}, start: {}, end: {} }}, inner: [{}] }}",
      rule_name(pair.rule()), debug_quote(pair.text()), pair.start(), pair.end(), inner);
}

// The first character is taken as the delimiter, and each occurrence of it is dropped, not just
// the outer two; other quote characters stay, so "it's" in double quotes gives it's. Backslashes
// are copied as they are.
std::string replace_string_markers(std::string_view literal) {
  if (literal.empty()) return {};
  char delimiter = literal.front();
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c != delimiter) out += c;
  }
  return out;
}

// `from_chars` reads as far as it can, so a number must also end exactly at the end of the text; a
// partial match is an error, not a shorter number.
Result<ExprVal> parse_literal(const Pair& pair) {
  std::string_view text = pair.text();
  const char* first = text.data();
  const char* last = text.data() + text.size();
  switch (pair.rule()) {
    case Rule::int_: {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      // 9223372036854775808, one above the largest 64-bit signed value, ends here.
      if (ec != std::errc() || end != last) {
        return Error::msg(fmt::format("Integer out of bounds: `{}`", text));
      }
      return ExprVal(value);
    }
    case Rule::float_: {
      double value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      // `from_chars` leaves `value` unchanged here and does not tell too large from too small, so
      // the text decides: with a minus sign set aside, a start of "0." is taken as too small.
      if (ec == std::errc::result_out_of_range && end == last) {
        // A literal beyond the range of a double is infinite; one too small is zero.
        bool negative = text.front() == '-';
        std::string_view magnitude = negative ? text.substr(1) : text;
        value = magnitude.starts_with("0.") ? 0.0 : HUGE_VAL;
        // Keeps the sign in both cases, giving negative zero or negative infinity.
        if (negative) value = -value;
      } else if (ec != std::errc() || end != last) {
        return Error::msg(fmt::format("Float out of bounds: `{}`", text));
      }
      return ExprVal(value);
    }
    case Rule::boolean:
      return ExprVal(text == "true" || text == "True");
    case Rule::string:
      return ExprVal(replace_string_markers(text));
    default:
      return internal_fault(fmt::format("Got {} in parse_literal: {}", name_of(pair), text));
  }
}

namespace {

// An ordered list of levels, level 1 first; a higher level binds more tightly.
class PrecedenceTable {
 public:
  struct Operator {
    Rule rule;
    bool right_associative;
  };
  // Levels are numbered from 1 in list order, and operators in the same inner list share one.
  // `Climb::run` starts at level 1, so each entry is within its reach.
  explicit PrecedenceTable(std::vector<std::vector<Operator>> levels) {
    int level = 0;
    for (const auto& ops : levels) {
      ++level;
      for (const Operator& op : ops) entries_.push_back({op.rule, level, op.right_associative});
    }
  }
  struct Entry {
    Rule rule;
    int level;
    bool right_associative;
  };
  // Null means that the rule is no operator of this table, which `Climb` takes as the end of the
  // chain. The pointer leads into `entries_`, which nothing changes after construction, so it
  // stays valid as long as the table.
  const Entry* find(Rule r) const {
    for (const Entry& e : entries_) {
      if (e.rule == r) return &e;
    }
    return nullptr;
  }

 private:
  std::vector<Entry> entries_;
};

// Function-local statics: built once on first use, thread-safe, never changed.
const PrecedenceTable& math_climber() {
  // Times, slash and modulo bind more tightly: `1 + 2 * 3` becomes (1 + (2 * 3)), and `8 / 4 * 2`
  // becomes ((8 / 4) * 2).
  static const PrecedenceTable table({
      {{Rule::op_plus, false}, {Rule::op_minus, false}},
      {{Rule::op_times, false}, {Rule::op_slash, false}, {Rule::op_modulo, false}},
  });
  return table;
}
const PrecedenceTable& comparison_expr_climber() {
  // With one level for all comparisons, a chain groups from the left: `a < b == c` becomes ((a <
  // b) == c).
  static const PrecedenceTable table({
      {{Rule::op_lt, false},
       {Rule::op_lte, false},
       {Rule::op_gt, false},
       {Rule::op_gte, false},
       {Rule::op_eq, false},
       {Rule::op_ineq, false}},
  });
  return table;
}
const PrecedenceTable& logic_expr_climber() {
  // `a or b and c` becomes (a or (b and c)).
  static const PrecedenceTable table({
      {{Rule::op_or, false}},
      {{Rule::op_and, false}},
  });
  return table;
}

// Precedence climbing over a flat chain operand (operator operand)*. Every operand is
// parsed exactly once, in source order, even after an earlier one failed; a combination
// reports its left operand's error first, so the chain reports its leftmost failure.
template <class T, class Operand, class Combine>
class Climb {
 public:
  // The table is held by reference and must outlive the object; the tables above are statics and
  // do.
  Climb(const PrecedenceTable& table, std::vector<Pair> chain, Operand operand, Combine combine)
      : table_(table), chain_(std::move(chain)), operand_(operand), combine_(combine) {}

  // Good for a single call, as `next_` is not reset. A chain of one operand comes back as that
  // operand, with no operation around it.
  Result<T> run() {
    if (chain_.empty()) return internal_fault("empty operator chain");
    Result<T> first = operand_(chain_[next_++]);
    return climb(std::move(first), 1);
  }

 private:
  // On entry `next_` stands at an operator or at the end, and `lhs` is the operand before it,
  // perhaps already combined. Folds operators of `min_level` or above into `lhs`. For `1 + 2 * 3`
  // the right side starts as 2; the next operator is of level 2, above 1, so a nested call turns
  // it into (2 * 3) before the addition is joined.
  Result<T> climb(Result<T> lhs, int min_level) {
    while (next_ < chain_.size()) {
      const PrecedenceTable::Entry* op = table_.find(chain_[next_].rule());
      // Leaves the operator unread for the outer call, which may still fold it.
      if (op == nullptr || op->level < min_level) break;
      Pair op_pair = chain_[next_++];
      if (next_ >= chain_.size()) return internal_fault("operator without operand");
      Result<T> rhs = operand_(chain_[next_++]);
      while (next_ < chain_.size()) {
        const PrecedenceTable::Entry* following = table_.find(chain_[next_].rule());
        if (following == nullptr) break;
        // An operator of the same level that is not right-associative stops this loop, so the left
        // pair is joined first: `1 - 2 - 3` becomes ((1 - 2) - 3). Without right-associative
        // operators each nested call has a higher level, so the nesting is bounded by the number
        // of levels, not by the length of the chain.
        if (following->level > op->level ||
            (following->level == op->level && following->right_associative)) {
          rhs = climb(std::move(rhs), following->level);
        } else {
          break;
        }
      }
      lhs = join(std::move(lhs), op_pair, std::move(rhs));
    }
    return lhs;
  }

  Result<T> join(Result<T> lhs, const Pair& op, Result<T> rhs) {
    if (!lhs.ok()) return std::move(lhs).error();
    if (!rhs.ok()) return std::move(rhs).error();
    return combine_(std::move(lhs).value(), op, std::move(rhs).value());
  }

  const PrecedenceTable& table_;
  std::vector<Pair> chain_;
  std::size_t next_ = 0;
  Operand operand_;
  Combine combine_;
};

template <class T, class Operand, class Combine>
Result<T> climb(const PrecedenceTable& table, const Pair& pair, Operand operand, Combine combine) {
  std::vector<Pair> chain;
  for (Pair child : pair.children()) chain.push_back(child);
  return Climb<T, Operand, Combine>(table, std::move(chain), operand, combine).run();
}

std::optional<ast::MathOperator> math_operator(Rule r) {
  switch (r) {
    case Rule::op_plus:
      return ast::MathOperator::Add;
    case Rule::op_minus:
      return ast::MathOperator::Sub;
    case Rule::op_times:
      return ast::MathOperator::Mul;
    case Rule::op_slash:
      return ast::MathOperator::Div;
    case Rule::op_modulo:
      return ast::MathOperator::Modulo;
    default:
      return std::nullopt;
  }
}

std::optional<ast::LogicOperator> comparison_operator(Rule r) {
  switch (r) {
    case Rule::op_lt:
      return ast::LogicOperator::Lt;
    case Rule::op_lte:
      return ast::LogicOperator::Lte;
    case Rule::op_gt:
      return ast::LogicOperator::Gt;
    case Rule::op_gte:
      return ast::LogicOperator::Gte;
    case Rule::op_eq:
      return ast::LogicOperator::Eq;
    case Rule::op_ineq:
      return ast::LogicOperator::NotEq;
    default:
      return std::nullopt;
  }
}

// The combine step of `comparison_val` chains. Both sides arrive as full `Expr` values and keep
// their own filters, unlike in `basic_expr` chains, where they are bare values.
Result<Expr> math_expr(Expr lhs, const Pair& op, Expr rhs) {
  auto math = math_operator(op.rule());
  if (!math) return bare_internal_fault();
  return Expr(ExprVal(ast::MathExpr{std::move(lhs), std::move(rhs), *math}));
}

Result<ExprVal> parse_basic_expression(const Pair& pair);
// Declared ahead because `parse_array` needs it, while it can reach `parse_array` again through
// the container of an `in` condition.
Result<Expr> parse_logic_val(const Pair& pair);
Result<Expr> parse_string_expr_with_filters(const Pair& pair);

Result<std::pair<std::string, Expr>> parse_kwarg(const Pair& pair) {
  // Stays in place unless an `ident` child gives a name. As `add_argument` keys by name, two
  // unnamed arguments of one call would share this key and the later would stand.
  std::string name = ast::kUnnamedArg;
  std::optional<Expr> value;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        name = std::string(child.text());
        break;
      case Rule::logic_expr:
        value = KIV_TRY(parse_logic_expr(child));
        break;
      case Rule::array_filter:
        value = KIV_TRY(parse_array_with_filters(child));
        break;
      default:
        return internal_fault(name_of(child) + " not supposed to get there (parse_kwarg)!");
    }
  }
  if (!value) return internal_fault("argument without value (parse_kwarg)!");
  return std::pair<std::string, Expr>(std::move(name), std::move(*value));
}

// One `kwarg` or `kwarg_omit_indent` into `args`: a later argument of a name replaces
// an earlier one.
errors::Result<void> add_argument(const Pair& pair, ast::Args& args) {
  auto [name, value] = KIV_TRY(parse_kwarg(pair));
  args.insert_or_assign(std::move(name), std::move(value));
  return {};
}

// Returns at the first child. A bare name becomes a call with no arguments, the same value that
// `f()` gives.
Result<FunctionCall> parse_filter(const Pair& pair) {
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::fn_call:
        return parse_fn_call(child);
      case Rule::ident:
        return FunctionCall{std::string(child.text()), {}};
      default:
        return internal_fault(name_of(child) + " not supposed to get there (parse_filter)!");
    }
  }
  return internal_fault("filter without name (parse_filter)!");
}

// Leaves `negated` alone: the form with "not" has a rule of its own, and `parse_basic_expression`
// sets the flag for it afterwards. Arguments are appended in source order and carry no names.
Result<ast::Test> parse_test(const Pair& pair) {
  ast::Test test;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::dotted_ident:
        test.ident = std::string(child.text());
        break;
      case Rule::test_call:
        for (Pair part : child.children()) {
          switch (part.rule()) {
            case Rule::ident:
              test.name = std::string(part.text());
              break;
            case Rule::test_arg:
              for (Pair arg : part.children()) {
                switch (arg.rule()) {
                  case Rule::logic_expr:
                    test.args.push_back(KIV_TRY(parse_logic_expr(arg)));
                    break;
                  case Rule::array_filter:
                    test.args.push_back(KIV_TRY(parse_array_with_filters(arg)));
                    break;
                  default:
                    return Error::msg(
                        "internal error: entered unreachable code: "
                        "Invalid arg type for test " +
                        name_of(arg));
                }
              }
              break;
            default:
              return internal_fault(name_of(part) +
                                    " not supposed to get there (parse_test_call)!");
          }
        }
        break;
      default:
        return internal_fault(name_of(child) + " not supposed to get there (parse_ident)!");
    }
  }
  return test;
}

Result<ast::MacroCall> parse_macro_call(const Pair& pair) {
  ast::MacroCall call;
  bool have_namespace = false;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        // Both parts have the rule `ident`, so only their order tells them apart: in `a::b(c=1)`
        // the first is the namespace, the second the name.
        if (!have_namespace) {
          call.namespace_ = std::string(child.text());
          have_namespace = true;
        } else {
          call.name = std::string(child.text());
        }
        break;
      case Rule::kwarg:
      case Rule::kwarg_omit_indent:
        KIV_TRY(add_argument(child, call.args));
        break;
      default:
        return internal_fault("Got " + name_of(child) + " in parse_macro_call");
    }
  }
  return call;
}

// Also serves as the operand function of its own chains, so a `basic_expr` found among the
// operands starts a chain of its own and is grouped before the outer one uses it.
Result<ExprVal> parse_basic_expression(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::int_:
    case Rule::float_:
    case Rule::boolean:
      return parse_literal(pair);
    case Rule::dotted_square_bracket_ident:
      return ExprVal(ast::Ident{std::string(pair.text())});
    case Rule::fn_call:
      return ExprVal(KIV_TRY(parse_fn_call(pair)));
    case Rule::macro_call:
      return ExprVal(KIV_TRY(parse_macro_call(pair)));
    case Rule::test:
      return ExprVal(KIV_TRY(parse_test(pair)));
    case Rule::test_not: {
      ast::Test test = KIV_TRY(parse_test(pair));
      test.negated = true;
      return ExprVal(std::move(test));
    }
    case Rule::basic_expr:
      return climb<ExprVal>(
          math_climber(), pair, parse_basic_expression,
          [](ExprVal lhs, const Pair& op, ExprVal rhs) -> Result<ExprVal> {
            auto math = math_operator(op.rule());
            if (!math) return bare_internal_fault();
            return ExprVal(ast::MathExpr{Expr(std::move(lhs)), Expr(std::move(rhs)), *math});
          });
    default:
      return internal_fault(
          fmt::format("Got {} in parse_basic_expression: {}", name_of(pair), pair.text()));
  }
}

// A value followed by filters: `value_rule` gives the value through `value`.
template <class Value>
Result<Expr> parse_with_filters(const Pair& pair, Value value) {
  std::optional<ExprVal> val;
  std::vector<FunctionCall> filters;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::filter) {
      filters.push_back(KIV_TRY(parse_filter(child)));
      continue;
    }
    std::optional<Result<ExprVal>> v = value(child);
    if (!v) return internal_fault("Got " + debug_pair(child));
    if (!v->ok()) return std::move(*v).error();
    val = std::move(*v).value();
  }
  if (!val) return internal_fault("value missing before filters");
  return Expr(std::move(*val), std::move(filters));
}

// Neighbouring string literals are merged in `pending` as they come: the pieces "a", "b" and x
// give a `StringConcat` of "ab" and x, and literals alone give a plain string.
Result<ExprVal> parse_string_concat(const Pair& pair) {
  std::vector<ExprVal> values;
  std::string pending;
  // Has to run before another kind of piece is added to `values`, or text would move behind a
  // later piece. Nothing is added while `pending` is empty, so empty literals between other pieces
  // vanish.
  auto flush = [&] {
    if (!pending.empty()) values.emplace_back(std::exchange(pending, {}));
  };
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::string:
        pending += replace_string_markers(child.text());
        break;
      case Rule::int_:
      case Rule::float_:
        flush();
        values.push_back(KIV_TRY(parse_literal(child)));
        break;
      case Rule::dotted_square_bracket_ident:
        flush();
        values.emplace_back(ast::Ident{std::string(child.text())});
        break;
      case Rule::fn_call:
        flush();
        values.emplace_back(KIV_TRY(parse_fn_call(child)));
        break;
      default:
        return internal_fault("Got " + debug_pair(child) + " in parse_string_concat");
    }
  }
  // Tested before the last flush: here an empty `values` means that only strings were seen. After
  // a flush, "a" and "b" alone would end up as a concat of one piece.
  if (values.empty()) return ExprVal(std::move(pending));
  flush();
  return ExprVal(ast::StringConcat{std::move(values)});
}

Result<Expr> parse_string_expr_with_filters(const Pair& pair) {
  return parse_with_filters(pair, [](const Pair& child) -> std::optional<Result<ExprVal>> {
    if (child.rule() == Rule::string) return ExprVal(replace_string_markers(child.text()));
    if (child.rule() == Rule::string_concat) return parse_string_concat(child);
    return std::nullopt;
  });
}

// Elements are full logic values, so each may have its own negation and filters. A pair without
// children gives an empty array.
Result<ExprVal> parse_array(const Pair& pair) {
  ast::Array array;
  array.values.reserve(child_count(pair));
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::logic_val) {
      return internal_fault("Got " + name_of(child) + " in parse_array");
    }
    array.values.push_back(KIV_TRY(parse_logic_val(child)));
  }
  return ExprVal(std::move(array));
}

// A `basic_expr_filter` is a single operand with its filters; a `comparison_val` is a chain, for
// which this function is its own operand parser. So math is built at two depths: inside a
// `basic_expr`, before its filters apply, or here, between operands that already have theirs.
Result<Expr> parse_comparison_val(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::basic_expr_filter:
      return parse_basic_expr_with_filters(pair);
    case Rule::comparison_val:
      return climb<Expr>(math_climber(), pair, parse_comparison_val, math_expr);
    default:
      return internal_fault("Got " + name_of(pair) + " in parse_comparison_val");
  }
}

Result<Expr> parse_comparison_expression(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::string_expr_filter:
      return parse_string_expr_with_filters(pair);
    case Rule::comparison_val:
      return parse_comparison_val(pair);
    case Rule::comparison_expr:
      return climb<Expr>(
          comparison_expr_climber(), pair, parse_comparison_expression,
          [](Expr lhs, const Pair& op, Expr rhs) -> Result<Expr> {
            auto logic = comparison_operator(op.rule());
            if (!logic) return bare_internal_fault();
            return Expr(ExprVal(ast::LogicExpr{std::move(lhs), std::move(rhs), *logic}));
          });
    default:
      return internal_fault("Got " + name_of(pair) + " in parse_comparison_expression");
  }
}

Result<Expr> parse_in_condition_container(const Pair& pair) {
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::dotted_square_bracket_ident:
        return Expr(ExprVal(ast::Ident{std::string(child.text())}));
      case Rule::string_expr_filter:
        return parse_string_expr_with_filters(child);
      case Rule::array_filter:
        return parse_array_with_filters(child);
      default:
        return internal_fault("Got " + debug_pair(child) + " in parse_in_condition_container");
    }
  }
  return internal_fault("empty container in parse_in_condition_container");
}

// The `op_not` seen here stands inside the condition and is stored in `ast::In`, apart from the
// one that `parse_logic_val` stores in `Expr`: `x not in y` dumps as "(x not in y)", `not x in y`
// as "{not (x in y)}".
Result<Expr> parse_in_condition(const Pair& pair) {
  std::optional<Expr> lhs, rhs;
  bool negated = false;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::basic_expr_filter:
        lhs = KIV_TRY(parse_basic_expr_with_filters(child));
        break;
      case Rule::string_expr_filter:
        lhs = KIV_TRY(parse_string_expr_with_filters(child));
        break;
      case Rule::op_not:
        negated = true;
        break;
      case Rule::in_cond_container:
        rhs = KIV_TRY(parse_in_condition_container(child));
        break;
      default:
        return internal_fault("Got " + debug_pair(child) + " in parse_in_condition");
    }
  }
  if (!lhs || !rhs) return internal_fault("operand missing in parse_in_condition");
  return Expr(ExprVal(ast::In{std::move(*lhs), std::move(*rhs), negated}));
}

Result<Expr> parse_logic_val(const Pair& pair) {
  bool negated = false;
  std::optional<Expr> value;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::op_not:
        negated = true;
        break;
      case Rule::comparison_expr:
        value = KIV_TRY(parse_comparison_expression(child));
        break;
      case Rule::in_cond:
        value = KIV_TRY(parse_in_condition(child));
        break;
      default:
        return bare_internal_fault();
    }
  }
  if (!value) return bare_internal_fault();
  // Set last, on the finished value, so it covers the whole comparison: `not a == b` dumps as
  // "{not (a == b)}". For `not x | f` the flag and the filters sit in the same `Expr`.
  value->negated = negated;
  return std::move(*value);
}

}  // namespace

// Shared by filters, plain calls and string concatenation. A call without arguments leaves `args`
// empty, and a repeated argument name keeps its last value through `add_argument`.
Result<FunctionCall> parse_fn_call(const Pair& pair) {
  FunctionCall call;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        call.name = std::string(child.text());
        break;
      case Rule::kwarg:
      case Rule::kwarg_omit_indent:
        KIV_TRY(add_argument(child, call.args));
        break;
      default:
        return internal_fault(name_of(child) + " not supposed to get there (parse_fn_call)!");
    }
  }
  return call;
}

// Operand function of its own chain: a `logic_val` is a single operand, a nested `logic_expr` a
// chain of its own. A lone operand comes back unwrapped, so the result need not hold a
// `LogicExpr`.
Result<Expr> parse_logic_expr(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::logic_val:
      return parse_logic_val(pair);
    case Rule::logic_expr:
      return climb<Expr>(
          logic_expr_climber(), pair, parse_logic_expr,
          [](Expr lhs, const Pair& op, Expr rhs) -> Result<Expr> {
            ast::LogicOperator logic;
            if (op.rule() == Rule::op_and) {
              logic = ast::LogicOperator::And;
            } else if (op.rule() == Rule::op_or) {
              logic = ast::LogicOperator::Or;
            } else {
              return internal_fault(name_of(op) +
                                    " not supposed to get there (infix of logic_expression)!");
            }
            return Expr(ExprVal(ast::LogicExpr{std::move(lhs), std::move(rhs), logic}));
          });
    default:
      return internal_fault("Got " + name_of(pair) + " in parse_logic_expr");
  }
}

Result<Expr> parse_basic_expr_with_filters(const Pair& pair) {
  return parse_with_filters(pair, [](const Pair& child) -> std::optional<Result<ExprVal>> {
    if (child.rule() == Rule::basic_expr) return parse_basic_expression(child);
    return std::nullopt;
  });
}

// The filters collected here apply to the array as a whole, not to its elements, which carry their
// own.
Result<Expr> parse_array_with_filters(const Pair& pair) {
  return parse_with_filters(pair, [](const Pair& child) -> std::optional<Result<ExprVal>> {
    if (child.rule() == Rule::array) return parse_array(child);
    return std::nullopt;
  });
}

}  // namespace vellet::parser
