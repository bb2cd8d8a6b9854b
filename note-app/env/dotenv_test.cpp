/*
 * Checks the parser on literal text with a map in place of the environment, and the file search on
 * a real folder tree.
 */
#include "note-app/env/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utils.hpp"

namespace fs = std::filesystem;
using roro_vor::env::dotenv::find;
using roro_vor::env::dotenv::parse;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse_with(std::string_view text, std::map<std::string, std::string> env = {}) {
  // Capturing by reference is enough, because parse calls the lookup only before it returns.
  return parse(text, [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(DotenvTest, Syntax) {
  Pairs p = parse_with(
      "# comment\n"
      "\n"
      "A=plain\n"
      "export B = spaced value  # trailing comment\n"
      "C='single $A'\n"
      "D=\"double $A and ${A}\\n\"\n"
      "E=$HOME/x\n"
      "F=${MISSING}end\n",
      {{"HOME", "/home/u"}});
  Pairs want = {{"A", "plain"},         {"B", "spaced value"},
                {"C", "single $A"},     {"D", "double plain and plain\n"},
                {"E", "/home/u/x"},     {"F", "end"}};
  EXPECT_EQ(p, want);
}

TEST(DotenvTest, EnvironmentBeatsEarlierLineInSubstitution) {
  // The pair for A still holds "file"; only the substitution in B takes the environment's value.
  Pairs p = parse_with("A=file\nB=$A\n", {{"A", "env"}});
  EXPECT_EQ(p[1].second, "env");
}

TEST(DotenvTest, StopsAtTheFirstLineThatDoesNotParse) {
  Pairs p = parse_with("A=1\nB=2\nthis is not a pair\nC=3\n");
  Pairs want = {{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(p, want);
  // The open quote runs past the line break to the end of the text, so B is swallowed and no pair
  // is left.
  EXPECT_EQ(parse_with("A=\"unterminated\nB=2\n").size(), 0u);
}

TEST(DotenvTest, FoundInAParentFolder) {
  fs::path root = fs::path(testing::TempDir()) / ("dotenv-" + base::utils::kiv_nanoid());
  fs::create_directories(root / "a/b");
  std::ofstream(root / ".env") << "X=1\n";
  fs::create_directories(root / "a/.env");  // a folder named .env is not the file
  // The search starts at a/b, passes the folder a/.env and must go on to the root.
  EXPECT_EQ(find(root / "a/b"), root / ".env");
  fs::remove_all(root);
}

}  // namespace
