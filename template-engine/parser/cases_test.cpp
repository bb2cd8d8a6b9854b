// Runs the whole-template cases of testdata/*.cases (format in testdata/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "template-engine/parser/dump.hpp"
#include "template-engine/parser/parser.hpp"
#include "template-engine/template.hpp"

namespace vellet {
namespace {

struct Case {
  std::string file;
  int line = 0;
  std::string name;
  std::string templ;
  std::string mode;
  std::string expected;
};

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

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

void finish(Case& c, std::vector<std::string>& lines, std::vector<Case>& out) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  c.expected = join_lines(lines);
  out.push_back(c);
}

std::vector<Case> read_file(const std::filesystem::path& path) {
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
    if (line.rfind("=== ", 0) == 0) {
      if (state == kExpected) finish(current, lines, cases);
      current = Case{path.filename().string(), number, line.substr(4), "", "", ""};
      escaped = current.name.size() > 10 &&
                current.name.compare(current.name.size() - 10, 10, " [escaped]") == 0;
      lines.clear();
      state = kTemplate;
    } else if (state == kTemplate && line.rfind("--- ", 0) == 0) {
      current.templ = join_lines(lines);
      if (escaped) current.templ = unescape(current.templ);
      current.mode = line.substr(4);
      lines.clear();
      state = kExpected;
    } else if (state != kNone) {
      lines.push_back(line);
    }
  }
  if (state == kExpected) finish(current, lines, cases);
  return cases;
}

std::vector<Case> all_cases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VELLET_TESTDATA_DIR)) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const auto& f : files) {
    for (Case& c : read_file(f)) cases.push_back(std::move(c));
  }
  return cases;
}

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
  ASSERT_GT(cases.size(), 0u) << "no cases found in " << VELLET_TESTDATA_DIR;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.name);
    ASSERT_TRUE(c.mode == "tree" || c.mode == "parse" || c.mode == "error") << c.mode;
    std::string actual = outcome(c);
    bool failed = c.mode == "error";
    auto t = Template::create("case", std::nullopt, c.templ);
    if (c.mode != "parse") {
      EXPECT_EQ(!t.ok(), failed) << "the template was " << (t.ok() ? "accepted" : "refused");
    }
    EXPECT_EQ(actual, c.expected);
  }
}

}  // namespace
}  // namespace vellet
