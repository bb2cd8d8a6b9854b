// Numbers of arithmetic operands, truth of conditions, comparisons and "in".

#include <fmt/format.h>

#include <cmath>

#include "template-engine/registry.hpp"
#include "template-engine/renderer/limits.hpp"
#include "template-engine/renderer/processor.hpp"

namespace vellet::renderer::processor {

namespace {

// Expression shapes the parser does not produce as operands or conditions; reported
// rather than computed.
Error unsupported_operand(const ast::ExprVal& val) {
  return Error::msg(
      fmt::format("Tried to do math with an unsupported expression: {}", ast::debug(val)));
}

// The part of a chain stack that one chain takes, given back when the chain is done
// (errors included).
template <class T>
class ChainPart {
 public:
  explicit ChainPart(std::vector<T>& stack) : stack_(stack), base_(stack.size()) {}
  ~ChainPart() { stack_.resize(base_); }
  ChainPart(const ChainPart&) = delete;
  ChainPart& operator=(const ChainPart&) = delete;
  std::size_t base() const { return base_; }

 private:
  std::vector<T>& stack_;
  std::size_t base_;
};

bool is_connective(ast::LogicOperator op) {
  return op == ast::LogicOperator::And || op == ast::LogicOperator::Or;
}

}  // namespace

Result<MaybeNumber> Processor::eval_as_number(const ast::ExprVal& val) {
  switch (val.kind()) {
    case ast::ExprKind::Int:
      return MaybeNumber(Number::of_signed(std::get<std::int64_t>(val)));
    case ast::ExprKind::Float: {
      double d = std::get<double>(val);
      // A literal too long for a finite float has no value of the model.
      if (!std::isfinite(d)) return MaybeNumber();
      return MaybeNumber(Number::of_float(d));
    }
    case ast::ExprKind::Ident: {
      const ast::Ident& ident = std::get<ast::Ident>(val);
      const std::string& path = ident.path;
      // A plain variable holding a number, the usual operand, is read without the
      // general look-up; anything else (a miss, brackets) takes it for its error.
      if (const Value* found = peek_ident(ident)) {
        if (auto n = Number::of(*found)) return MaybeNumber(*n);
      }
      ValueHandle v = KIV_TRY(lookup_ident(ident));
      if (auto n = Number::of(v.get())) return MaybeNumber(*n);
      return Error::msg(
          fmt::format("Variable `{}` was used in a math operation but is not a number", path));
    }
    case ast::ExprKind::FunctionCall: {
      const auto& call = std::get<ast::FunctionCall>(val);
      bool unused_mark = false;
      ValueHandle v = KIV_TRY(eval_vellet_fn_call(call, unused_mark));
      if (auto n = Number::of(v.get())) return MaybeNumber(*n);
      return Error::msg(fmt::format(
          "Function `{}` was used in a math operation but is not returning a number", call.name));
    }
    case ast::ExprKind::Math:
      return eval_math(std::get<ast::MathExpr>(val));
    case ast::ExprKind::String:
      return Error::msg(
          fmt::format("Tried to do math with a string: `{}`", std::get<std::string>(val)));
    case ast::ExprKind::Bool:
      return Error::msg(fmt::format("Tried to do math with a boolean: `{}`",
                                    std::get<bool>(val) ? "true" : "false"));
    case ast::ExprKind::Test:
      return Error::msg(
          fmt::format("Tried to do math with a test: {}", std::get<ast::Test>(val).name));
    case ast::ExprKind::StringConcat:
      return Error::msg(fmt::format("Tried to do math with a string concatenation: {}",
                                    std::get<ast::StringConcat>(val).to_template_string()));
    default:
      return unsupported_operand(val);
  }
}

// "a + b - c * d ..." groups from the left: the operations down the chain of left
// operands are gathered first, then computed innermost first, each right operand
// evaluated after the value on its left, as recursion would.
Result<MaybeNumber> Processor::eval_math(const ast::MathExpr& math) {
  ExpressionLevel level(expression_depth_);
  if (level.exceeded() || stack_nearly_exhausted()) return expression_depth_exceeded();
  ChainPart part(math_chain_);
  for (const ast::MathExpr* m = &math; m != nullptr;) {
    math_chain_.push_back(m);
    const ast::Expr& lhs = *m->lhs;
    m = lhs.filters.empty() ? std::get_if<ast::MathExpr>(&lhs.val) : nullptr;
  }
  MaybeNumber value = KIV_TRY(eval_expr_as_number(*math_chain_.back()->lhs));
  for (std::size_t i = math_chain_.size(); i-- > part.base();) {
    const ast::MathExpr& op = *math_chain_[i];
    MaybeNumber rhs = KIV_TRY(eval_expr_as_number(*op.rhs));
    if (!value || !rhs) {
      value.reset();  // no number, and none for the operations above it either
      continue;
    }
    value = KIV_TRY(compute(op, *value, *rhs));
  }
  return value;
}

Result<MaybeNumber> Processor::eval_expr_as_number(const ast::Expr& expr) {
  if (expr.filters.empty()) return eval_as_number(expr.val);
  ValueHandle v = KIV_TRY(eval_expression(expr));
  if (auto n = Number::of(v.get())) return MaybeNumber(*n);
  return Error::msg("Tried to do math with an expression not resulting in a number");
}

// Every way back into a condition passes through a counted level: a chain of
// connectives here, an operand's evaluation or a body elsewhere.
Result<bool> Processor::eval_as_bool(const ast::Expr& expr) {
  const ast::ExprVal& val = expr.val;
  bool truth = false;
  switch (val.kind()) {
    case ast::ExprKind::Ident:
      // A plain variable: found or not, without building the error that the general
      // path would make and drop. A missing variable is false, negated true.
      if (const auto& ident = std::get<ast::Ident>(val);
          expr.filters.empty() && !ident.bracket && ident.path != kContextDump) {
        bool undecided = false;
        const Value* found = call_stack_.peek(ident.path, ident.dot, ident.plain_tail, undecided);
        if (found != nullptr) return is_truthy(*found) != expr.negated;
        if (!undecided) return expr.negated;
        auto built = call_stack_.lookup(ident.path, ident.dot, ident.plain_tail);
        if (!built) return expr.negated;
        return is_truthy(built->get()) != expr.negated;
      }
      [[fallthrough]];
    case ast::ExprKind::StringConcat: {
      // The whole expression, its leading not included, so the not counts once. A
      // variable that cannot be evaluated is false, whatever the reason.
      std::size_t frames = call_stack_.frame_count();
      std::size_t blocks = block_stack_.size();
      int depth = depth_;
      auto v = eval_expression(expr);
      if (v.ok()) return is_truthy(v->get());
      if (val.kind() == ast::ExprKind::StringConcat) return std::move(v).error();
      // The dropped error may have left a macro call's frames behind; the render goes
      // on, so they go.
      call_stack_.unwind_to(frames);
      block_stack_.resize(blocks);
      depth_ = depth;
      return false;
    }
    case ast::ExprKind::String:
      truth = !std::get<std::string>(val).empty();
      break;
    case ast::ExprKind::Bool:
      truth = std::get<bool>(val);
      break;
    case ast::ExprKind::Int:
    case ast::ExprKind::Float:
    case ast::ExprKind::Math: {
      MaybeNumber n = KIV_TRY(eval_as_number(val));
      truth = n.has_value() && n->to_float() != 0;
      break;
    }
    case ast::ExprKind::Logic: {
      const auto& logic = std::get<ast::LogicExpr>(val);
      if (is_connective(logic.op)) return eval_connectives(expr);
      truth = KIV_TRY(eval_comparison(logic));
      break;
    }
    case ast::ExprKind::Test:
      truth = KIV_TRY(eval_test(std::get<ast::Test>(val)));
      break;
    case ast::ExprKind::In:
      truth = KIV_TRY(eval_in_condition(std::get<ast::In>(val)));
      break;
    case ast::ExprKind::MacroCall:
      truth = !KIV_TRY(render_macro_to_string(std::get<ast::MacroCall>(val))).empty();
      break;
    case ast::ExprKind::FunctionCall: {
      const auto& call = std::get<ast::FunctionCall>(val);
      bool unused_mark = false;
      ValueHandle v = KIV_TRY(eval_vellet_fn_call(call, unused_mark));
      const bool* b = v->as_bool();
      if (b == nullptr) {
        return Error::msg(fmt::format(
            "Function `{}` was used in a logic operation but is not returning a bool", call.name));
      }
      truth = *b;
      break;
    }
    case ast::ExprKind::Array:
      return Error::msg(
          fmt::format("Tried to use an array literal as a condition: {}", ast::debug(val)));
  }
  return truth != expr.negated;
}

// "a or b and c or ..." groups from the left: the connectives down the chain of left
// operands are gathered first, then decided innermost first; a right operand is
// evaluated only when its left one does not decide, as recursion would.
Result<bool> Processor::eval_connectives(const ast::Expr& expr) {
  ExpressionLevel level(expression_depth_);
  if (level.exceeded() || stack_nearly_exhausted()) return expression_depth_exceeded();
  ChainPart part(logic_chain_);
  const ast::Expr* leaf = &expr;
  while (const auto* logic = std::get_if<ast::LogicExpr>(&leaf->val)) {
    if (!is_connective(logic->op)) break;
    logic_chain_.push_back(leaf);
    leaf = logic->lhs.get();
  }
  bool truth = KIV_TRY(eval_as_bool(*leaf));
  for (std::size_t i = logic_chain_.size(); i-- > part.base();) {
    const ast::Expr& node = *logic_chain_[i];
    const auto& logic = std::get<ast::LogicExpr>(node.val);
    bool decided = logic.op == ast::LogicOperator::And ? !truth : truth;
    if (!decided) truth = KIV_TRY(eval_as_bool(*logic.rhs));
    truth = truth != node.negated;
  }
  return truth;
}

Result<bool> Processor::eval_comparison(const ast::LogicExpr& logic) {
  using Op = ast::LogicOperator;
  switch (logic.op) {
    case Op::Gt:
    case Op::Gte:
    case Op::Lt:
    case Op::Lte: {
      MaybeNumber lhs = KIV_TRY(eval_expr_as_number(*logic.lhs));
      MaybeNumber rhs = KIV_TRY(eval_expr_as_number(*logic.rhs));
      if (!lhs || !rhs) return Error::msg("Comparison to NaN");
      double l = lhs->to_float();
      double r = rhs->to_float();
      if (logic.op == Op::Gt) return l > r;
      if (logic.op == Op::Gte) return l >= r;
      if (logic.op == Op::Lt) return l < r;
      return l <= r;
    }
    case Op::Eq:
    case Op::NotEq: {
      // Two plain variables: both sides would be escaped alike (or not at all), and
      // escaping keeps texts apart, so their raw values compare the same.
      if (const Value* l = peek_plain(*logic.lhs)) {
        if (const Value* r = peek_plain(*logic.rhs)) {
          Equality eq = compare_equal(*l, *r);
          if (eq == Equality::Incomparable) return false;
          return (eq == Equality::Equal) == (logic.op == Op::Eq);
        }
      }
      ValueHandle lhs = KIV_TRY(eval_expression(*logic.lhs));
      ValueHandle rhs = KIV_TRY(eval_expression(*logic.rhs));
      Equality eq = compare_equal(lhs.get(), rhs.get());
      if (eq == Equality::Incomparable) return false;
      return (eq == Equality::Equal) == (logic.op == Op::Eq);
    }
    case Op::And:
    case Op::Or:
      break;  // connectives go through eval_connectives
  }
  return false;
}

Result<bool> Processor::eval_in_condition(const ast::In& in) {
  ValueHandle lhs = KIV_TRY(safe_eval_expression(*in.lhs));
  ValueHandle rhs = KIV_TRY(safe_eval_expression(*in.rhs));
  bool found = KIV_TRY(contains(lhs.get(), rhs.get()));
  return found != in.negated;
}

}  // namespace vellet::renderer::processor
