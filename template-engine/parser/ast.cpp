#include "template-engine/parser/ast.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "template-engine/debug_text.hpp"

namespace vellet::parser::ast {

bool operator==(const MathExpr& a, const MathExpr& b) {
  return a.lhs == b.lhs && a.rhs == b.rhs && a.op == b.op;
}
bool operator==(const LogicExpr& a, const LogicExpr& b) {
  return a.lhs == b.lhs && a.rhs == b.rhs && a.op == b.op;
}
bool operator==(const In& a, const In& b) {
  return a.lhs == b.lhs && a.rhs == b.rhs && a.negated == b.negated;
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

bool Expr::has_default_filter() const {
  return !filters.empty() && filters.front().name == "default";
}

std::string debug_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  double magnitude = std::fabs(d);
  char buf[64];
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

std::string debug(const ExprVal& v) {
  struct Printer {
    std::string operator()(const std::string& s) const { return "String(" + debug_quote(s) + ")"; }
    std::string operator()(std::int64_t i) const { return fmt::format("Int({})", i); }
    std::string operator()(double d) const { return "Float(" + debug_double(d) + ")"; }
    std::string operator()(bool b) const { return b ? "Bool(true)" : "Bool(false)"; }
    std::string operator()(const Ident& id) const { return "Ident(" + debug_quote(id.path) + ")"; }
    std::string operator()(const MathExpr& m) const {
      return "Math(MathExpr { lhs: " + debug(*m.lhs) + ", rhs: " + debug(*m.rhs) +
             ", operator: " + debug(m.op) + " })";
    }
    std::string operator()(const LogicExpr& l) const {
      return "Logic(LogicExpr { lhs: " + debug(*l.lhs) + ", rhs: " + debug(*l.rhs) +
             ", operator: " + debug(l.op) + " })";
    }
    std::string operator()(const Test& t) const {
      return "Test(Test { ident: " + debug_quote(t.ident) +
             ", negated: " + (t.negated ? "true" : "false") + ", name: " + debug_quote(t.name) +
             ", args: " + debug_exprs(t.args) + " })";
    }
    std::string operator()(const MacroCall& m) const {
      return "MacroCall(MacroCall { namespace: " + debug_quote(m.namespace_) +
             ", name: " + debug_quote(m.name) + ", args: " + debug_args(m.args) + " })";
    }
    std::string operator()(const FunctionCall& f) const { return "FunctionCall(" + debug(f) + ")"; }
    std::string operator()(const Array& a) const { return "Array(" + debug_exprs(a.values) + ")"; }
    std::string operator()(const StringConcat& s) const {
      return "StringConcat(StringConcat { values: " +
             debug_list(s.values, [](const ExprVal& v) { return debug(v); }) + " })";
    }
    std::string operator()(const In& in) const {
      return "In(In { lhs: " + debug(*in.lhs) + ", rhs: " + debug(*in.rhs) +
             ", negated: " + (in.negated ? "true" : "false") + " })";
    }
  };
  return std::visit(Printer{}, v.variant());
}

std::string debug(const Expr& e) {
  return "Expr { val: " + debug(e.val) + ", negated: " + (e.negated ? "true" : "false") +
         ", filters: " + debug_list(e.filters, [](const FunctionCall& f) { return debug(f); }) +
         " }";
}

}  // namespace vellet::parser::ast
