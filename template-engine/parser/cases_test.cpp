// Runs the whole-template cases of testdata/*.cases (format in testdata/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "template-engine/parser/dump.hpp"
#include "template-engine/parser/grammar.hpp"
#include "template-engine/parser/parser.hpp"
#include "template-engine/template.hpp"
#include "template-engine/testing/render_case.hpp"

namespace vellet {
namespace {

// One case of a file. `line` is the line of its "=== " header, reported on failure; `mode` is the
// text after "--- " and decides how `expected` is compared.
struct Case {
  std::string file;
  int line = 0;
  std::string name;
  std::string templ;
  std::string mode;
  std::string expected;
};

// Turns \n, \r and \t into the control characters; any other character after a backslash stands
// for itself, so two backslashes give one. A backslash at the very end has nothing to escape and
// is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// Puts line breaks between lines only. A text that ends in a line break therefore needs an empty
// last line: "a" and "" give "a\n".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Trailing empty lines are dropped first, so blank lines that separate a case from the next header
// do not count as expected output. An expected text can thus never end in an empty line.
void finish(Case& c, std::vector<std::string>& lines, std::vector<Case>& out) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  c.expected = join_lines(lines);
  out.push_back(c);
}

std::vector<Case> read_file(const std::filesystem::path& path) {
  // Opened as binary, so that a carriage return in a template reaches the parser on every
  // platform.
  std::ifstream in(path, std::ios::binary);
  std::vector<Case> cases;
  Case current;
  std::vector<std::string> lines;
  enum { kNone, kTemplate, kExpected } state = kNone;
  bool escaped = false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A header is recognised in every state, so no line of a template or an expected text may
    // begin with "=== ". Lines before the first header are ignored.
    if (line.rfind("=== ", 0) == 0) {
      if (state == kExpected) finish(current, lines, cases);
      current = Case{path.filename().string(), number, line.substr(4), "", "", ""};
      // The suffix " [escaped]" is 10 characters long. The size test comes first because `size() -
      // 10` would wrap around for a shorter name.
      escaped = current.name.size() > 10 &&
                current.name.compare(current.name.size() - 10, 10, " [escaped]") == 0;
      lines.clear();
      state = kTemplate;
    } else if (state == kTemplate && line.rfind("--- ", 0) == 0) {
      // The first "--- " line ends the template. Later ones are met in state kExpected and so
      // belong to the expected text.
      current.templ = join_lines(lines);
      if (escaped) current.templ = unescape(current.templ);
      current.mode = line.substr(4);
      lines.clear();
      state = kExpected;
    } else if (state != kNone) {
      lines.push_back(line);
    }
  }
  // No header follows the last case, so it is finished here.
  if (state == kExpected) finish(current, lines, cases);
  return cases;
}

std::vector<Case> all_cases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VELLET_TESTDATA_DIR)) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting makes the cases run in the same order each
  // time.
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const auto& f : files) {
    for (Case& c : read_file(f)) cases.push_back(std::move(c));
  }
  return cases;
}

// Mode "parse" shows what the parser alone makes of the text. The other modes go through
// `Template::create`, so its errors and its final node list are what gets compared. In both, a
// failure becomes its display text.
std::string outcome(const Case& c) {
  if (c.mode == "parse") {
    auto nodes = parser::parse(c.templ);
    if (!nodes.ok()) return nodes.error().display();
    return parser::dump(*nodes);
  }
  auto t = Template::create("case", std::nullopt, c.templ);
  if (!t.ok()) return t.error().display();
  return parser::dump(t->nodes);
}

TEST(TemplateCases, EveryCaseGivesItsExpectedTreeOrError) {
  std::vector<Case> cases = all_cases();
  // Without this check an empty or wrong directory would pass, as the loop would compare nothing.
  ASSERT_GT(cases.size(), 0u) << "no cases found in " << VELLET_TESTDATA_DIR;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.name);
    // A misspelt mode stops the test here; `outcome` would treat it like "tree".
    ASSERT_TRUE(c.mode == "tree" || c.mode == "parse" || c.mode == "error") << c.mode;
    std::string actual = outcome(c);
    bool failed = c.mode == "error";
    // `outcome` returns only text, in which an error and a dump look alike. Creating the template
    // again tells whether it was really accepted. A "parse" case may go either way, so only its
    // text is compared.
    auto t = Template::create("case", std::nullopt, c.templ);
    if (c.mode != "parse") {
      EXPECT_EQ(!t.ok(), failed) << "the template was " << (t.ok() ? "accepted" : "refused");
    }
    EXPECT_EQ(actual, c.expected);
  }
}

// A run's outcome in a form that compares: every match, or where and why it failed.
std::string run_outcome(std::string_view text, const parser::MatcherSettings& settings) {
  // Runs the matcher alone, without building a syntax tree, because the settings under test affect
  // only matching.
  auto run = parser::VelletParser::parse(parser::Rule::template_, text, settings);
  std::ostringstream out;
  if (const auto* f = std::get_if<parser::ParseFailure>(&run)) {
    out << "failed at " << f->position << " expecting";
    for (parser::Rule r : f->expected) out << " " << parser::rule_name(r);
    out << "; not";
    for (parser::Rule r : f->unexpected) out << " " << parser::rule_name(r);
    out << "; " << f->reason.value_or("");
    return out.str();
  }
  // All four fields of each match are written in order, so two runs compare equal only if they
  // agree on every rule and position.
  for (const parser::Match& m : std::get<parser::ParseTree>(run).matches()) {
    out << parser::rule_name(m.rule) << " " << m.start << " " << m.end << " " << m.next << "\n";
  }
  return out.str();
}

// Every template of the case files, parse cases and render cases, and a few made to
// make backtracking retry nested runs (calls in calls, failures deep inside).
std::vector<std::string> memo_texts() {
  std::vector<std::string> texts;
  for (const Case& c : all_cases()) texts.push_back(c.templ);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VELLET_TESTDATA_DIR) + "/render")) {
    auto cases = testing::read_cases(entry.path().string());
    // Entries that do not read as render cases are skipped; only template texts are wanted here.
    if (!cases.ok()) continue;
    for (const testing::RenderCase& c : *cases) {
      for (const testing::CaseTemplate& t : c.templates) texts.push_back(t.text);
    }
  }
  // Repeats `open` and `close` around `inner`: nest("f(", "x", ")", 2) gives "f(f(x))".
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close,
                 int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
  };
  texts.push_back("{{ " + nest("f(", "[1, 2, x | length]", ")", 20) + " }}");
  texts.push_back("{{ " + nest("f(a=", "g(x) ~ 'y'", ") | h", 12) + " }}");
  texts.push_back("{{ " + nest("f(", "[1, 2, ", ")", 20) + " }}");  // fails deep inside
  texts.push_back("{% if " + nest("f(x=", "a in [1, b]", ") and ", 15) + " %}y{% endif %}");
  // The first tag is nested 30 deep and complete; the failure comes in the second, where "+" has
  // no right operand.
  texts.push_back("{{ " + nest("(", "1 + f(2)", ") * 2", 30) + " }}{{ x + }}");
  return texts;
}

// Memoising is a matter of time and memory only: whichever runs are kept, and for how
// long, every template gives the same matches or the same failure, notes included.
TEST(TemplateCases, EveryMemoPolicyGivesTheSameRun) {
  // The largest 64-bit value, used as a work threshold so high that no run is kept for its cost.
  constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::string, parser::MatcherSettings>> policies = {
      {"every run kept", {0, false}},
      {"only expensive runs kept", {parser::kMemoMinWork, false}},
      {"only the cache", {kNever, true}},
  };
  for (const std::string& text : memo_texts()) {
    SCOPED_TRACE(text.substr(0, 120));
    // The default settings give the reference that each policy is measured against.
    std::string expected = run_outcome(text, {});
    for (const auto& [name, settings] : policies) {
      EXPECT_EQ(run_outcome(text, settings), expected) << name;
    }
  }
}

}  // namespace
}  // namespace vellet
