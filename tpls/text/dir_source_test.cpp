/*
 * Runs the folder source against real files and symbolic links in the system's temporary folder.
 * The fixture gives each test its own tree: a theme folder and, beside it, an "outside" folder for
 * things that must stay unreachable. Tests write their files, then list, read or load them, often
 * comparing listing and loading with the same names because both must respect the same bounds.
 */
#include "tpls/text/dir_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using tpls::text::TplDirSource;

class DirSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; the removal that follows clears what
    // an aborted run may have left under the same name.
    root_ = fs::temp_directory_path() /
            ("kiv-dir-source-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "templates/mytheme/parts");
    fs::create_directories(root_ / "outside");
    theme_ = root_ / "templates/mytheme";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a source reads it.
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::vector<std::string> names(const vellet::Vellet& set) {
    std::vector<std::string> out;
    for (const auto& [name, tpl] : set.templates) out.push_back(name);
    // Sorted here so that the tests do not depend on the order of the engine's map.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Keeps the order of `iter`, so comparisons also check the order of the walk.
  static std::vector<std::string> listed(const TplDirSource& source) {
    std::vector<std::string> out;
    for (std::string_view n : source.iter()) out.emplace_back(n);
    return out;
  }

  fs::path root_;
  fs::path theme_;
};

TEST_F(DirSourceTest, NamesAreRelativeWithOrWithoutATrailingSlash) {
  write(theme_ / "index.html", "{% import \"parts/nav.html\" as nav %}{{ nav::m() }}");
  write(theme_ / "parts/nav.html", "{% macro m() %}nav{% endmacro m %}");
  // Broken template syntax on purpose: the load succeeds only if a style sheet is listed but not
  // parsed.
  write(theme_ / "style.css", "{{ not a template");
  write(theme_ / ".hidden/x.md", "hidden");
  for (std::string dir : {theme_.string(), theme_.string() + "/"}) {
    TplDirSource source(dir);
    auto set = source.load_with_assets(nullptr);
    ASSERT_TRUE(set.ok()) << set.error().one_line();
    EXPECT_EQ(names(*set),
              (std::vector<std::string>{".hidden/x.md", "index.html", "parts/nav.html"}));
    EXPECT_EQ(*set->render("index.html", {}), "nav");
    EXPECT_EQ(listed(source), (std::vector<std::string>{".hidden/x.md", "index.html",
                                                        "parts/nav.html", "style.css"}));
  }
}

TEST_F(DirSourceTest, AFolderGivenThroughALinkIsResolvedFirst) {
  write(theme_ / "a.html", "a");
  fs::create_directory_symlink(theme_, root_ / "link");
  auto set = TplDirSource((root_ / "link").string()).load_with_assets(nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(names(*set), std::vector<std::string>{"a.html"});
}

TEST_F(DirSourceTest, AnEmptyFolderGivesNoTemplatesButTheFunctions) {
  // The fixture has already made an empty "parts" folder, so a folder without files is covered
  // too.
  auto set = TplDirSource(theme_.string()).load_with_assets(nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->templates.empty());
  EXPECT_EQ(set->functions.count("assets"), 1u);
  EXPECT_EQ(set->functions.count("script"), 1u);
}

TEST_F(DirSourceTest, LoadFailures) {
  auto missing = TplDirSource((root_ / "nope").string()).load_with_assets(nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "invalid templates dir");
  // One frame for the message and one for the file system error beneath it.
  EXPECT_EQ(missing.error().frames().size(), 2u);

  // The byte FF occurs nowhere in valid UTF-8, so the file fails before parsing.
  write(theme_ / "bad.html", std::string("\xff\xfe", 2));
  auto bytes = TplDirSource(theme_.string()).load_with_assets(nullptr);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), "read template content failed");
  // Reading comes before parsing, so this file would otherwise hide the parse error tested next.
  fs::remove(theme_ / "bad.html");

  write(theme_ / "broken.html", "{% if %}");
  auto parse = TplDirSource(theme_.string()).load_with_assets(nullptr);
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().one_line().starts_with(
      "parse templates failed: Failed to parse 'broken.html': "))
      << parse.error().one_line();
}

TEST_F(DirSourceTest, GetReadsFilesAndIsConfinedToTheFolder) {
  write(theme_ / "parts/nav.html", "nav");
  write(root_ / "outside/secret.html", "secret");
  fs::create_symlink(root_ / "outside/secret.html", theme_ / "leak.html");
  fs::create_directory_symlink(root_ / "outside", theme_ / "out");
  TplDirSource source(theme_.string());

  // The backslash is turned into "/" before the name is checked.
  auto nav = source.get("parts\\nav.html");
  ASSERT_TRUE(nav.has_value());
  EXPECT_EQ(nav->data, "nav");
  // The first two names fail on "..", the third on its leading "/", and the next two only once
  // their links are resolved. "parts" is a folder, not a regular file.
  for (std::string name :
       std::vector<std::string>{"../outside/secret.html", "parts/../../outside/secret.html",
                                (root_ / "outside/secret.html").string(), "leak.html",
                                "out/secret.html", "parts", "none.html", ""}) {
    EXPECT_FALSE(source.get(name).has_value()) << name;
  }
  EXPECT_EQ(listed(source), std::vector<std::string>{"parts/nav.html"});
  auto set = source.load_with_assets(nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(names(*set), std::vector<std::string>{"parts/nav.html"});
}

TEST_F(DirSourceTest, AFolderLinkingBackIntoItselfIsWalkedOnce) {
  write(theme_ / "parts/nav.html", "nav");
  // Unless folders were remembered, the walk would descend through parts/loop/parts/loop and so
  // on.
  fs::create_directory_symlink(theme_, theme_ / "parts/loop");
  TplDirSource source(theme_.string());
  EXPECT_EQ(listed(source), std::vector<std::string>{"parts/nav.html"});
  auto set = source.load_with_assets(nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(names(*set), std::vector<std::string>{"parts/nav.html"});
}

}  // namespace
