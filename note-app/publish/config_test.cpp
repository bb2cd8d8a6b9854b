/*
 * Checks how export settings are read from JSON and what is later derived from them: the git
 * switch, the checked git parameters and the template folder. Reading and deriving are kept apart:
 * the helper expects a config to parse, and the tests then look at the outcome of the derived
 * call. Template tests work on real folders and symbolic links under the test temp directory, with
 * a new templates folder made for each test by the fixture. Case tables list input beside the
 * expected result or error text.
 */
#include "note-app/publish/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utils.hpp"
#include "tpls/text/dir_source.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using roro_vor::publish::config::HtmlExportConfig;
using roro_vor::publish::config::OptionItem;

// After a failed read the test is marked as failed and goes on with a config in which nothing is
// given.
HtmlExportConfig read(const json& value) {
  auto config = HtmlExportConfig::from_json(value);
  EXPECT_TRUE(config.ok()) << value.dump() << ": " << config.error().one_line();
  return config.ok() ? std::move(config).value() : HtmlExportConfig{};
}

TEST(HtmlExportConfigTest, ReadsObjectsAndFiveValueArrays) {
  // The second template item uses the [text, value] form, and the member "extra" is there to be
  // ignored.
  HtmlExportConfig full = read(json::parse(R"({
      "htmlTpl": [{"text": "Mine", "value": "mine"}, ["Built in", "kivora_default"]],
      "pushGit": ["git"], "gitRepos": "git@example.org:site.git", "reposSubDir": "docs",
      "gitKey": "KEY", "extra": {"ignored": true}})"));
  ASSERT_TRUE(full.html_tpl);
  ASSERT_EQ(full.html_tpl->size(), 2u);
  EXPECT_EQ((*full.html_tpl)[0].value, "mine");
  EXPECT_EQ((*full.html_tpl)[1].text, "Built in");
  EXPECT_EQ(full.git_repos, "git@example.org:site.git");
  EXPECT_EQ(full.repos_sub_dir, "docs");
  EXPECT_EQ(full.git_key, "KEY");

  // Values are assigned by position: the null in fourth place leaves `reposSubDir` unset, while
  // the [] in first place is kept as an empty list.
  HtmlExportConfig array = read(json::parse(R"([[], ["git"], "ssh://h/r", null, "K"])"));
  EXPECT_TRUE(array.html_tpl && array.html_tpl->empty());
  EXPECT_TRUE(array.has_git());
  EXPECT_FALSE(array.repos_sub_dir);

  HtmlExportConfig empty = read(json::object());
  EXPECT_FALSE(empty.has_git());
  EXPECT_FALSE(empty.html_tpl);
  HtmlExportConfig nulls = read(json::parse(R"({"htmlTpl": null, "pushGit": null})"));
  EXPECT_FALSE(nulls.html_tpl);
  EXPECT_FALSE(nulls.push_git);
}

TEST(HtmlExportConfigTest, RefusesValuesOfTheWrongShape) {
  // The arrays of none, four and six values surround the one accepted length, five; the rest are
  // scalars or give one member the wrong type or shape.
  for (const char* text :
       {"null", "1", "\"text\"", "true", "[]", "[null, null, null, null]",
        "[null, null, null, null, null, null]", R"({"htmlTpl": [{"text": "no value"}]})",
        R"({"htmlTpl": [["only text"]]})", R"({"htmlTpl": {"text": "t", "value": "v"}})",
        R"({"pushGit": ["git", 1]})", R"({"pushGit": "git"})", R"({"gitRepos": 5})",
        R"({"gitKey": ["K"]})", R"({"reposSubDir": false})"}) {
    auto config = HtmlExportConfig::from_json(json::parse(text));
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_EQ(config.error().message(), "Deserialize config html failed") << text;
    // More than one frame shows that the reader's own error is kept below the common message.
    EXPECT_GT(config.error().frames().size(), 1u) << text;
  }
}

TEST(HtmlExportConfigTest, GitIsOnOnlyForTheExactText) {
  struct Case {
    const char* push_git;
    bool on;
  };
  // Case and surrounding spaces matter, the position in the list does not.
  for (const Case& c : {Case{"null", false}, Case{"[]", false}, Case{R"(["Git"])", false},
                        Case{R"(["git "])", false}, Case{R"([" git"])", false},
                        Case{R"(["pdf", "git"])", true}, Case{R"(["git"])", true}}) {
    HtmlExportConfig config = read(json{{"pushGit", json::parse(c.push_git)}});
    EXPECT_EQ(config.has_git(), c.on) << c.push_git;
  }
}

TEST(HtmlExportConfigTest, GitParamsAreCheckedInOrder) {
  struct Case {
    json config;
    std::string error;  // empty: accepted
  };
  json good = {{"gitRepos", "ssh://git@example.org:2222/site.git"}, {"gitKey", "K"}};
  // Changes one member of a copy of `good`, so an error can be traced to that member.
  auto with = [&](const char* member, json value) {
    json c = good;
    c[member] = std::move(value);
    return c;
  };
  const std::string not_ssh = "git repos must be an ssh remote";
  // The order shows where two things are wrong: "/srv/git/site.git" without a key reports the
  // missing key, and the same remote with a key reports that it is not SSH.
  std::vector<Case> cases = {
      {json::object(), "missing git repos"},
      {json{{"gitRepos", ""}, {"gitKey", ""}}, "missing git repos"},
      {json{{"gitKey", "K"}}, "missing git repos"},
      {json{{"gitRepos", "git@h:r"}}, "missing git key"},
      {json{{"gitRepos", "/srv/git/site.git"}}, "missing git key"},
      {with("gitKey", ""), "missing git key"},
      {with("gitRepos", "/srv/git/site.git"), not_ssh},
      {with("gitRepos", "file:///srv/git/site.git"), not_ssh},
      {with("reposSubDir", "../out"), "invalid repos sub dir: \"../out\""},
      {with("reposSubDir", "/abs"), "invalid repos sub dir: \"/abs\""},
      {with("reposSubDir", "a/./b"), "invalid repos sub dir: \"a/./b\""},
      {with("reposSubDir", "a//b"), "invalid repos sub dir: \"a//b\""},
      {with("reposSubDir", "a\\b"), "invalid repos sub dir: \"a\\\\b\""},
      {with("reposSubDir", "docs/site"), ""},
      {with("reposSubDir", ""), ""},
      {good, ""},
  };
  for (const Case& c : cases) {
    auto params = read(c.config).valid_git_params();
    if (c.error.empty()) {
      ASSERT_TRUE(params.ok()) << c.config.dump() << ": " << params.error().one_line();
      EXPECT_EQ(params->git_repos, good["gitRepos"]);
      EXPECT_EQ(params->git_key, "K");
      // An absent member and an empty one both read as "" here and are expected to come out as
      // none.
      std::string sub = c.config.value("reposSubDir", "");
      EXPECT_EQ(params->repos_sub_dir, sub.empty() ? std::nullopt : std::optional(sub));
    } else {
      ASSERT_FALSE(params.ok()) << c.config.dump();
      EXPECT_TRUE(params.error().message().starts_with(c.error))
          << c.config.dump() << ": " << params.error().one_line();
    }
  }
}

class TemplateSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // A random id in the name keeps the folders of tests that share the temp directory apart.
    templates_ = fs::path(testing::TempDir()) / ("templates-" + base::utils::kiv_nanoid());
    fs::create_directories(templates_ / "mine");
  }
  void TearDown() override { fs::remove_all(templates_); }
  fs::path templates_;
};

TEST_F(TemplateSourceTest, TheFirstItemNamesAFolderOfTheTemplatesFolder) {
  struct Case {
    const char* html_tpl;
    const char* folder;  // nullptr: the built-in templates
  };
  for (const Case& c : {Case{"null", nullptr}, Case{"[]", nullptr},
                        Case{R"([["d", "kivora_default"], ["m", "mine"]])", nullptr},
                        Case{R"([["m", "mine"], ["d", "kivora_default"]])", "mine"}}) {
    auto source =
        read(json{{"htmlTpl", json::parse(c.html_tpl)}}).get_custom_tpls_source(templates_);
    ASSERT_TRUE(source.ok()) << c.html_tpl << ": " << source.error().one_line();
    if (c.folder == nullptr) {
      EXPECT_EQ(*source, nullptr) << c.html_tpl;
    } else {
      ASSERT_NE(*source, nullptr) << c.html_tpl;
      EXPECT_EQ((*source)->dir(), (templates_ / c.folder).string());
    }
  }
}

TEST_F(TemplateSourceTest, AMissingOrEscapingFolderIsNotFound) {
  const fs::path outside = templates_.string() + "-outside";
  fs::create_directories(outside);
  // The link has a plain name and an existing target, so it gets past the name and existence
  // checks and is refused by the comparison of parent folders.
  fs::create_symlink(outside, templates_ / "linked_out");
  // A link to a folder of the templates folder itself is still inside.
  fs::create_symlink(templates_ / "mine", templates_ / "alias");
  HtmlExportConfig alias;
  alias.html_tpl = std::vector<OptionItem>{{"t", "alias"}};
  EXPECT_TRUE(alias.get_custom_tpls_source(templates_).ok());
  // "absent" fails the existence check and "linked_out" the parent check; the other names are
  // refused by their form before the file system is asked.
  for (const char* name :
       {"absent", "..", ".", "", "../outside", "mine/..", "/etc", "a\\b", "linked_out"}) {
    HtmlExportConfig config;
    config.html_tpl = std::vector<OptionItem>{{"t", name}};
    auto source = config.get_custom_tpls_source(templates_);
    ASSERT_FALSE(source.ok()) << name;
    EXPECT_EQ(source.error().one_line(), std::string("not found custom templates: ") + name);
  }
  // A sibling of `templates_`, not a child, so `TearDown` would leave it behind.
  fs::remove_all(outside);
}

TEST(OptionItemTest, WritesTextAndValue) {
  EXPECT_EQ(json(OptionItem{"Shown", "key"}).dump(), R"({"text":"Shown","value":"key"})");
}

}  // namespace
