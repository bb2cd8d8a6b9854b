/*
 * Runs `VelletParser::parse` on small texts, one start rule at a time, and checks the length
 * matched, the shape of the tree, or the place and cause of the failure. `match_length` reduces a
 * run to one number for the table of cases; the tests of trees and failures take the `ParseTree`
 * or `ParseFailure` out of the result themselves. The later tests build deeply nested input with
 * loops, and some narrow `MatcherSettings::max_memory`, so that backtracking cost, memo size and
 * the bounds show up as plain success or failure. The tests share no state and can run in any
 * order.
 */
#include "template-engine/parser/grammar.hpp"

#include <gtest/gtest.h>

namespace vellet::parser {
namespace {

// The length of the match of `rule` from the start of `text`, or -1 when it fails.
long match_length(Rule rule, std::string_view text) {
  // The tree borrows `text`, but only a number leaves this function, so callers may pass a
  // temporary string.
  auto run = VelletParser::parse(rule, text);
  if (!std::holds_alternative<ParseTree>(run)) return -1;
  const auto& matches = std::get<ParseTree>(run).matches();
  // Matches lie in pre-order, so the first is the outermost and its end is the length taken from
  // offset 0. An empty match gives 0, which is why failure needs -1: `EOI` gives 0 on an empty
  // text and -1 on "x".
  return static_cast<long>(matches.front().end);
}

TEST(GrammarTest, RulesMatchTheirPrefixes) {
  struct Case {
    Rule rule;
    std::string text;
    // Counted in bytes, and a prefix is enough for a match. In the `text` row with two Chinese
    // characters, 3 + 1 + 3 bytes give 7, and the match stops before "{#".
    long length;
  };
  // Many rows pin where a match stops rather than whether it succeeds. "007" gives 1 because an
  // integer ends after a leading zero. The double-quoted row with a backslash gives 4 because the
  // backslash escapes nothing and the next quote closes the string. "and  x" gives 4 because the
  // keyword takes exactly one blank, and "'a' ~ b ~" gives 8 because the dangling "~" is given
  // back but the space before it is kept.
  std::vector<Case> cases = {
      {Rule::EOI, "", 0},
      {Rule::EOI, "x", -1},
      {Rule::int_, "0", 1},
      {Rule::int_, "-0", 2},
      {Rule::int_, "007", 1},
      {Rule::int_, "12abc", 2},
      {Rule::int_, "1_000", 1},
      {Rule::int_, "-", -1},
      {Rule::int_, "- 1", -1},
      {Rule::int_, "+1", -1},
      {Rule::float_, "0.5", 3},
      {Rule::float_, "-0.25", 5},
      {Rule::float_, "1.5e3", 3},
      {Rule::float_, "1.", -1},
      {Rule::float_, ".5", -1},
      {Rule::float_, "00.5", -1},
      {Rule::float_, "1e5", -1},
      {Rule::string, "\"\"", 2},
      {Rule::string, "'a\"`b'", 6},
      {Rule::string, "\"a\\\"b\"", 4},
      {Rule::string, "`a\nb`", 5},
      {Rule::string, "'open", -1},
      {Rule::boolean, "True", 4},
      {Rule::boolean, "trueish", 4},
      {Rule::boolean, "TRUE", -1},
      {Rule::op_and, "and x", 4},
      {Rule::op_and, "and\tx", 4},
      {Rule::op_and, "and  x", 4},
      {Rule::op_and, "and(x)", -1},
      {Rule::op_not, "notx", -1},
      {Rule::comparison_op, "<=", 2},  // the op_lte match, never op_lt
      {Rule::ident, "_1", 2},
      {Rule::ident, "a1_b", 4},
      {Rule::ident, "a-b", 1},
      {Rule::ident, "1a", -1},
      {Rule::ident, "añ", 1},
      {Rule::dotted_ident, "a.0.b", 5},
      {Rule::dotted_ident, "a..b", 1},
      {Rule::dotted_ident, ".a", -1},
      {Rule::dotted_square_bracket_ident, "a[b[0]].c", 9},
      {Rule::dotted_square_bracket_ident, "a.b[0][1]", 9},
      {Rule::dotted_square_bracket_ident, "a[ 0 ]", 1},
      {Rule::dotted_square_bracket_ident, "a[1.5]", 1},
      {Rule::dotted_square_bracket_ident, "a.[0]", 1},
      {Rule::dotted_square_bracket_ident, "[0]", -1},
      {Rule::string_concat, "'a' ~ b ~ 1", 11},
      {Rule::string_concat, "'a'", -1},
      {Rule::string_concat, "'a' ~", -1},
      {Rule::string_concat, "'a' ~ b ~", 8},
      {Rule::string_concat, "'a' ~ b ", 8},
      {Rule::array, "[1,]", 4},
      {Rule::array, "[,]", -1},
      {Rule::array, "[1,,2]", -1},
      {Rule::array, "[1 2]", -1},
      {Rule::array_filter, "[1] }}", 4},
      {Rule::string_array, "['a', \"b\", `c`,]", 16},
      {Rule::string_array, "['a', 1]", -1},
      {Rule::basic_expr, "(a | length)", -1},
      {Rule::basic_expr, "-x", -1},
      {Rule::basic_expr, "x - -1", 6},
      {Rule::fn_call, "f(a, b)", -1},
      {Rule::fn_call, "f(a=1, b)", -1},
      {Rule::fn_call, "f(,)", -1},
      {Rule::macro_call, "ns::m", -1},
      {Rule::macro_fn_wrapper, "m( a , b=1 )", 12},
      {Rule::macro_fn_wrapper, "m(a = 1)", -1},
      {Rule::macro_fn_wrapper, "m(a, )", -1},
      {Rule::macro_fn_wrapper, "m(a=[1])", -1},
      {Rule::test, "x is divisibleby 3", 17},  // the space before "3" is taken
      {Rule::test, "x is odd()", 8},
      {Rule::comment_tag, "{##}", -1},
      {Rule::comment_tag, "{#-#}", -1},
      {Rule::comment_tag, "{#--#}", -1},
      {Rule::comment_tag, "{#-x-#}", 7},
      {Rule::text, "a {{", 2},
      // Text ends at the first "{{", "{%" or "{#" however it is found; a lone "{" and
      // "{" before other characters are text, and a "{" never hides in a character.
      {Rule::text, "a { b {- c {} {%", 14},
      {Rule::text, "{", 1},
      {Rule::text, "x{", 2},
      {Rule::text, "{{", -1},
      {Rule::text, "{#x#}", -1},
      {Rule::text, "\xE4\xB8\xAD{\xE6\x96\x87{#", 7},
      {Rule::text, "\xE4{{ x }}", 1},
      {Rule::text, "\xF0\x9F{% x %}", 2},
      {Rule::raw, "{% raw %}a", -1},
      {Rule::variable_tag, "{{ x - }}", -1},
      {Rule::variable_tag, "{{ }}", -1},
      {Rule::super_tag, "{{ super ( ) }}", -1},
      {Rule::if_tag, "{% if(x) %}", -1},
      {Rule::if_tag, "{% iffy %}", -1},
      {Rule::if_tag, "{% IF x %}", -1},
      {Rule::set_tag, "{% set a.b = 1 %}", -1},
      {Rule::set_tag, "{% set_global x = 1 %}", -1},
      {Rule::for_tag, "{% for k , v in m %}", -1},
      {Rule::for_tag, "{% for x in[1, 2] %}", -1},
      {Rule::include_tag, "{% include'a' %}", -1},
      {Rule::else_tag, "{% elsewhere %}", -1},
      {Rule::endif_tag, "{% endif x %}", -1},
      {Rule::extends_tag, "{% extends'base.html' %}", -1},
      {Rule::extends_tag, "{% extends base %}", -1},
      {Rule::import_macro_tag, "{% import 'm.html'as m %}", -1},
      {Rule::import_macro_tag, "{% import 'm.html' as 1m %}", -1},
  };
  for (const Case& c : cases) {
    // A mismatch does not end the loop, so one run reports each wrong row, named by its rule and
    // text.
    EXPECT_EQ(match_length(c.rule, c.text), c.length)
        << rule_name(c.rule) << " on \"" << c.text << "\"";
  }
}

TEST(GrammarTest, OnlySpaceTabReturnAndLineFeedAreWhitespace) {
  for (std::string ws : {"\f", "\v", "\u00a0"}) {
    // A length of 1 means that only "a" matched: the character after it was not skipped, so "or b"
    // was never joined to the expression.
    EXPECT_EQ(match_length(Rule::logic_expr, "a" + ws + "or b"), 1);
  }
  // Seven bytes is the whole text: "a", two line-end bytes, "or", a tab and "b".
  EXPECT_EQ(match_length(Rule::logic_expr, "a\r\nor\tb"), 7);
}

TEST(GrammarTest, ArithmeticChainsAreFlat) {
  auto run = VelletParser::parse(Rule::basic_expr, "1 + 2 * 3");
  // `std::get` throws when the run failed, which ends the test here instead of reading a tree that
  // does not exist.
  const auto& tree = std::get<ParseTree>(run);
  std::vector<Rule> children;
  for (Pair top : tree.top()) {
    for (Pair child : top.children()) children.push_back(child.rule());
  }
  // The multiplication is not grouped under a node of its own, so the tree says nothing about
  // precedence; code that reads these children has to apply it.
  EXPECT_EQ(children,
            (std::vector<Rule>{Rule::int_, Rule::op_plus, Rule::int_, Rule::op_times, Rule::int_}));
}

TEST(GrammarTest, ATemplateEndsWithAnEmptyEndOfInputMatch) {
  auto run = VelletParser::parse(Rule::template_, "hi");
  const auto& tree = std::get<ParseTree>(run);
  // Each `Pair` is a view into the tree held by `run`, so `run` must stay in scope while the pairs
  // are read.
  std::vector<Pair> children;
  for (Pair top : tree.top()) {
    EXPECT_EQ(top.rule(), Rule::template_);
    for (Pair child : top.children()) children.push_back(child);
  }
  // Asserted rather than expected, since the lines below index both entries.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].rule(), Rule::content);
  EXPECT_EQ(children[1].rule(), Rule::EOI);
  // The end-of-input match consumes nothing: it starts and ends at 2, the size of "hi".
  EXPECT_EQ(children[1].start(), 2u);
  EXPECT_EQ(children[1].end(), 2u);
}

TEST(GrammarTest, FailureListsAreSortedWithoutRepeats) {
  auto run = VelletParser::parse(Rule::template_, "{% extends 'a' %}{% extends 'b' %}");
  const auto& failure = std::get<ParseFailure>(run);
  // The first tag takes 17 bytes, so the failure sits at the start of the second `extends`, which
  // may not follow the first.
  EXPECT_EQ(failure.position, 17u);
  EXPECT_EQ(failure.expected,
            (std::vector<Rule>{Rule::EOI, Rule::content, Rule::import_macro_tag}));
  EXPECT_TRUE(failure.unexpected.empty());
}

// Alternatives retry the same sub-expressions at the same place; without memoising the
// work would double with every level of these.
TEST(GrammarTest, NestedCallsAndArraysDoNotBacktrackExponentially) {
  // Forty calls at about eight rule levels each come to some 320, below `kMaxRuleDepth`, so the
  // depth bound does not cut the work short. Doubling per level would mean about 2^40 attempts.
  std::string calls = "{{ ";
  for (int i = 0; i < 40; ++i) calls += "f(";
  calls += "x";
  for (int i = 0; i < 40; ++i) calls += ")";
  EXPECT_TRUE(
      std::holds_alternative<ParseTree>(VelletParser::parse(Rule::template_, calls + " }}")));
  // The unfinished "+" makes the whole template fail, so the alternatives are exhausted too, not
  // just the first path that succeeds.
  EXPECT_TRUE(
      std::holds_alternative<ParseFailure>(VelletParser::parse(Rule::template_, calls + " +")));

  std::string tests = "{{ x";
  for (int i = 0; i < 30; ++i) tests += " is t(x";
  EXPECT_TRUE(std::holds_alternative<ParseFailure>(VelletParser::parse(Rule::template_, tests)));
}

// "{{ f(f(...f([1, 1, ..., 1])...)) }}" at `depth`: every enclosing call is retried by
// alternatives, so its matches are replayed, never kept once per level.
std::string nested_calls(int depth, int elements) {
  std::string out = "{{ ";
  for (int i = 0; i < depth; ++i) out += "f(";
  // The first element is written here and the loop below starts at 1, so `elements` counts it:
  // depth 1 with three elements gives "{{ f([1,1,1]) }}".
  out += "[1";
  for (int i = 1; i < elements; ++i) out += ",1";
  out += "]";
  for (int i = 0; i < depth; ++i) out += ")";
  return out + " }}";
}

// The budget doubles as a gauge: what fits into it at one level of nesting still fits
// at sixty, so the memory of a parse follows the input, not the nesting times it.
TEST(GrammarTest, TheMemoOfNestedCallsDoesNotGrowWithTheNesting) {
  MatcherSettings gauge;
  // A `Match` takes at least 16 bytes, so 20,000 elements need 320,000 bytes or more. One copy per
  // level would reach about 19 MB at sixty levels, far over these 4 MiB.
  gauge.max_memory = std::size_t{4} << 20;
  EXPECT_TRUE(std::holds_alternative<ParseTree>(
      VelletParser::parse(Rule::template_, nested_calls(1, 20'000), gauge)));
  EXPECT_TRUE(std::holds_alternative<ParseTree>(
      VelletParser::parse(Rule::template_, nested_calls(60, 20'000), gauge)));
}

TEST(GrammarTest, ARunBeyondTheMemoryBudgetIsAFailureNotACrash) {
  MatcherSettings small;
  // 256 KiB is 262,144 bytes, less than one 16-byte match for each of the 20,000 elements, so the
  // run cannot finish within it.
  small.max_memory = std::size_t{256} << 10;
  std::string text = nested_calls(30, 20'000);
  auto run = VelletParser::parse(Rule::template_, text, small);
  const auto& failure = std::get<ParseFailure>(run);
  ASSERT_TRUE(failure.reason.has_value());
  EXPECT_EQ(*failure.reason, kTooLargeReason);
  // The run stopped partway, so the position lies inside the text.
  EXPECT_LT(failure.position, text.size());
}

TEST(GrammarTest, NestingBeyondTheBoundIsAFailureNotACrash) {
  // Each parenthesis costs at least one rule level, so 510 of them pass the bound of 500 before
  // the "1" is reached.
  std::string deep(kMaxRuleDepth + 10, '(');
  // The text is a temporary that is gone after this statement; that is fine for a failure, which
  // owns its lists and reason, but a tree would be left with a dangling source.
  auto run = VelletParser::parse(Rule::template_, "{{ " + deep + "1 }}");
  const auto& failure = std::get<ParseFailure>(run);
  ASSERT_TRUE(failure.reason.has_value());
  EXPECT_EQ(*failure.reason, kTooDeepReason);
  // The "1" stands at offset 513, after "{{ " and 510 parentheses, so the stop must come before
  // it.
  EXPECT_LT(failure.position, deep.size() + 3);
}

}  // namespace
}  // namespace vellet::parser
