/*
 * Pins the exact text of the parse error message: the layout of its six lines, the margin that
 * grows with the line number, the treatment of line breaks and lone carriage returns, and the
 * closing sentence. The tests build a `ParseFailure` by hand through `at` and compare the message
 * whole or in part, so no grammar runs.
 */
#include "template-engine/parser/error_message.hpp"

#include <gtest/gtest.h>

namespace vellet::parser {
namespace {

// Leaves `reason` unset, so the sentence comes from the two rule lists.
ParseFailure at(std::size_t position, std::vector<Rule> expected = {Rule::int_},
                std::vector<Rule> unexpected = {}) {
  return ParseFailure{position, std::move(expected), std::move(unexpected), std::nullopt};
}

TEST(ParseErrorMessageTest, RuleListsInWords) {
  struct Case {
    std::vector<Rule> expected, unexpected;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {{Rule::int_}, {}, "expected an integer"},
      {{Rule::int_, Rule::float_}, {}, "expected an integer or a float"},
      {{Rule::int_, Rule::float_, Rule::boolean},
       {},
       "expected an integer, a float, or `true` or `false`"},
      {{Rule::int_}, {Rule::op_not}, "unexpected `not`; expected an integer"},
      {{}, {Rule::tag_start}, "unexpected tag"},
      {{}, {}, "unknown parsing error"},
      // Two rules of the same description both stand.
      {{Rule::string, Rule::double_quoted_string}, {}, "expected a string or a string"},
  };
  for (const Case& c : cases) {
    std::string message = parse_error_message("x", at(0, c.expected, c.unexpected));
    // Searched from the end, so the sentence of a case must not itself contain " = ".
    EXPECT_EQ(message.substr(message.rfind(" = ") + 3), c.sentence);
  }
}

TEST(ParseErrorMessageTest, SixLinesAtTheFirstCharacter) {
  EXPECT_EQ(parse_error_message("{{ }}", at(0)),
            " --> 1:1\n  |\n1 | {{ }}\n  | ^---\n  |\n  = expected an integer");
}

TEST(ParseErrorMessageTest, LayoutAtLineTwelve) {
  std::string source(11, '\n');
  source += "  {{ x + }}";
  EXPECT_EQ(parse_error_message(source, at(source.size() - 7)),
            "  --> 12:5\n   |\n12 |   {{ x + }}\n   |     ^---\n   |\n   = expected an integer");
}

TEST(ParseErrorMessageTest, LineOneHundredWidensTheMargin) {
  std::string source(99, '\n');
  source += "x";
  // One past "x" is column 2, and three digits make the blank margin three wide.
  std::string message = parse_error_message(source, at(source.size()));
  EXPECT_EQ(message.substr(0, 15), "   --> 100:2\n  ");
  EXPECT_NE(message.find("\n100 | x\n    |  ^---\n"), std::string::npos) << message;
}

TEST(ParseErrorMessageTest, AtTheEndAfterALineBreak) {
  EXPECT_EQ(parse_error_message("ab\n", at(3)),
            " --> 2:1\n  |\n2 | \n  | ^---\n  |\n  = expected an integer");
}

TEST(ParseErrorMessageTest, ALoneCarriageReturnIsAColumn) {
  std::string message = parse_error_message("a\rb", at(2));
  // The carriage return counts in the column but is left out of the shown line.
  EXPECT_EQ(message.substr(0, 9), " --> 1:3\n");
  EXPECT_NE(message.find("1 | ab\n"), std::string::npos) << message;
}

TEST(ParseErrorMessageTest, MarkerNeverRunsPastTheShownLine) {
  // A position past the last character of a shown line (the line break removed).
  std::string message = parse_error_message("ab\ncd", at(2));
  EXPECT_NE(message.find("1 | ab␊\n  |   ^---"), std::string::npos) << message;
}

TEST(ParseErrorMessageTest, AReasonReplacesTheLists) {
  ParseFailure f = at(0);
  // The expected list from `at` stays filled, so the test shows which one wins.
  f.reason = "too deep";
  std::string message = parse_error_message("x", f);
  EXPECT_EQ(message.substr(message.rfind(" = ") + 3), "too deep");
}

}  // namespace
}  // namespace vellet::parser
