/*
 * Builds stores from real files and checks the merged values or the error text. The fixture gives
 * each test a directory of its own; a test writes files there, calls build with a hand-made list
 * of variables, and reads the result through get or straight from the tree. Variables come in as a
 * list instead of from the process, so a setting on the machine can't change a result. The last
 * test passes its own directory strings and needs no fixture.
 */
#include "note-app/env/conf.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utils.hpp"

namespace fs = std::filesystem;
using roro_vor::env::ConfSources;
using roro_vor::env::ConfStore;

namespace {

class ConfDir : public testing::Test {
 protected:
  void SetUp() override {
    // The id in the name keeps tests that share the temporary directory from reading each other's
    // files.
    dir_ = fs::path(testing::TempDir()) / ("conf-" + base::utils::kiv_nanoid());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed when the statement ends, before build
    // reads the file. Binary mode writes the bytes unchanged.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  base::Result<ConfStore> build(std::vector<std::pair<std::string, std::string>> env = {}) {
    return ConfStore::build(ConfSources{dir_.string(), std::move(env)});
  }
  // A failure comes back as its message in angle brackets, so a failed comparison prints the
  // reason and no error result is dereferenced.
  std::string get(const ConfStore& s, const char* key) {
    auto v = s.get_string(key);
    return v.ok() ? *v : "<" + v.error().one_line() + ">";
  }
  fs::path dir_;
};

// The keys have three, two and one sources: listen is in both files and the environment, log in
// both files, assets_prefix only in a.toml. OTHER lacks the KIVORA_ prefix and must leave no key
// behind.
TEST_F(ConfDir, LaterFilesWinAndEnvironmentWinsOverAll) {
  write("a.toml", "listen = \"a\"\nlog = \"a\"\nassets_prefix = \"a\"\n");
  write("b.json", R"({"listen": "b", "log": "b"})");
  auto s = build({{"KIVORA_LISTEN", "env"}, {"OTHER", "x"}});
  ASSERT_TRUE(s.ok()) << s.error().one_line();
  EXPECT_EQ(get(*s, "listen"), "env");
  EXPECT_EQ(get(*s, "log"), "b");
  EXPECT_EQ(get(*s, "assets_prefix"), "a");
  EXPECT_FALSE(s->get_string("other").ok());
}

// Both files define app. If the later table replaced the earlier one, product_name would be gone.
TEST_F(ConfDir, TablesMergeAcrossFiles) {
  write("1.toml", "[app]\nproduct_name = \"Kivora\"\n");
  write("2.yaml", "app:\n  product_url: https://example.org\n");
  auto s = build();
  ASSERT_TRUE(s.ok()) << s.error().one_line();
  EXPECT_EQ(get(*s, "app.product_name"), "Kivora");
  EXPECT_EQ(get(*s, "app.product_url"), "https://example.org");
}

// The prefix matches in either case, and the rest of the name becomes one lower-case key.
// KIVORA_App_Secret therefore sets app_secret and leaves the file's App_Secret alone, and the
// underscores in APP_PRODUCT_NAME do not lead into the app table.
TEST_F(ConfDir, EnvironmentNamesAreLowerCasedWholeAndNeverNested) {
  write("a.toml", "App_Secret = \"file\"\n");
  auto s = build({{"KIVORA_App_Secret", "env"},
                  {"KIVORA_APP_PRODUCT_NAME", "flat"},
                  {"kivora_log", "debug"}});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(get(*s, "app_secret"), "env");
  EXPECT_EQ(get(*s, "App_Secret"), "file");
  EXPECT_EQ(get(*s, "app_product_name"), "flat");
  EXPECT_FALSE(s->get_string("app.product_name").ok());
  EXPECT_EQ(get(*s, "log"), "debug");
}

TEST_F(ConfDir, ValuesReadAsText) {
  write("a.toml", "listen = 9080\nflag = true\nratio = 1.5\nlist = [1]\n[t]\nx = 1\n");
  auto s = build();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(get(*s, "listen"), "9080");
  EXPECT_EQ(get(*s, "flag"), "true");
  EXPECT_EQ(get(*s, "ratio"), "1.5");
  EXPECT_FALSE(s->get_string("list").ok());
  EXPECT_FALSE(s->get_string("t").ok());
  EXPECT_EQ(get(*s, "t.x"), "1");
  EXPECT_EQ(s->get_string_or("missing", "dflt"), "dflt");
}

TEST_F(ConfDir, EveryFormatReadsTheSameSettings) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"c.toml", "listen = \"L\"\n[app]\nproduct_name = \"P\"\n"},
      {"c.json", R"({"listen":"L","app":{"product_name":"P"}})"},
      {"c.yaml", "listen: L\napp:\n  product_name: P\n"},
      {"c.yml", "listen: 'L'\napp: {product_name: \"P\"}\n"},
      {"c.ini", "listen = L\n[app]\nproduct_name = P\n"},
      {"c.ron", "// comment\n(\n  listen: \"L\", /* inline */\n  app: (product_name: \"P\",),\n)\n"},
      {"c.json5",
       "// comment\n{listen: 'L', /* c */ app: {\"product_name\": \"P\",},}\n"},
  };
  for (const auto& c : cases) {
    // Emptying the directory for each case matters: a file left by the previous format would
    // supply the same values and hide a reader that finds nothing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(c.name, c.text);
    auto s = build();
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().one_line();
    EXPECT_EQ(get(*s, "listen"), "L") << c.name;
    EXPECT_EQ(get(*s, "app.product_name"), "P") << c.name;
  }
}

// The two files share no key, so one build covers both formats. After C++ unescaping, multi holds
// a backslash before a real line break, which JSON5 drops to give "ab". In RON, Some("x") reads as
// plain "x", None as null, and a tuple as a list.
TEST_F(ConfDir, Json5AndRonValueForms) {
  write("a.json5",
        "{hex: 0x1F, pos: +1, half: .5, inf: Infinity, s: 'it\\'s', multi: 'a\\\nb', n: null}");
  write("b.ron",
        "Config(list: [1, 2,], some: Some(\"x\"), none: None, raw: r#\"q\"uote\"#, "
        "tuple: (1, \"two\"), map: {\"k\": 1}, big: 1_000, ch: 'c')");
  auto s = build();
  ASSERT_TRUE(s.ok()) << s.error().one_line();
  // Types matter here, so the tree is read directly; get_string would turn numbers into text and
  // fail on null. The reference is const, so a key must exist before it is indexed.
  const auto& t = s->tree();
  EXPECT_EQ(t["hex"], 31);
  EXPECT_EQ(t["pos"], 1);
  EXPECT_EQ(t["half"], 0.5);
  EXPECT_TRUE(std::isinf(t["inf"].get<double>()));
  EXPECT_EQ(t["s"], "it's");
  EXPECT_EQ(t["multi"], "ab");
  EXPECT_TRUE(t["n"].is_null());
  EXPECT_EQ(t["list"].dump(), "[1,2]");
  EXPECT_EQ(t["some"], "x");
  EXPECT_TRUE(t["none"].is_null());
  EXPECT_EQ(t["raw"], "q\"uote");
  EXPECT_EQ(t["tuple"].dump(), R"([1,"two"])");
  EXPECT_EQ(t["map"]["k"], 1);
  EXPECT_EQ(t["big"], 1000);
  EXPECT_EQ(t["ch"], "c");
}

// Only unquoted scalars get a type: 12 is an integer but "12" stays text, 1.5e3 is 1500.0 and 0x10
// is 16.
TEST_F(ConfDir, YamlScalarsFollowTheCoreSchema) {
  write("a.yaml", "i: 12\nf: 1.5e3\nb: true\nn: ~\nq: \"12\"\ns: yes\nh: 0x10\n");
  auto s = build();
  ASSERT_TRUE(s.ok());
  const auto& t = s->tree();
  EXPECT_TRUE(t["i"].is_number_integer());
  EXPECT_EQ(t["f"], 1500.0);
  EXPECT_EQ(t["b"], true);
  EXPECT_TRUE(t["n"].is_null());
  EXPECT_EQ(t["q"], "12");
  EXPECT_EQ(t["s"], "yes");  // YAML 1.1 booleans are text in 1.2
  EXPECT_EQ(t["h"], 16);
}

// Extensions are case-sensitive, so x.TOML is refused although its text is valid. The list [1, 2]
// is valid JSON but not a table. The json5 and ron cases break on their second line to show that
// lines are counted.
TEST_F(ConfDir, RefusedSourcesStopWithLoadConfigError) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;  // part of the cause
  } cases[] = {
      {".DS_Store", "x", "extension"},
      {"README", "x", "extension"},
      {"x.TOML", "a = 1", "extension"},
      {"x.toml", "listen = [", "line 1"},
      {"x.json", "{\"a\": }", "line 1"},
      {"x.json5", "{a: 1,\n b: ]}", "line 2"},
      {"x.ron", "(a: 1,\n b: )", "line 2"},
      {"x.yaml", "a: [1,\n", "line"},
      {"x.ini", "[broken\n", "line 1"},
      {"x.json", "[1, 2]", "table"},
      {"x.toml", "a = \"\xff\"", "UTF-8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(c.name, c.text);
    auto s = build();
    ASSERT_FALSE(s.ok()) << c.name;
    // message() gives only the outer text; the file name and the reason are looked for in
    // one_line(), which includes the cause.
    EXPECT_EQ(s.error().message(), "load config error") << c.name;
    EXPECT_NE(s.error().one_line().find(c.name), std::string::npos) << s.error().one_line();
    EXPECT_NE(s.error().one_line().find(c.reason), std::string::npos) << s.error().one_line();
  }
}

TEST_F(ConfDir, SubFolderIsRefused) {
  // The folder's name ends in a valid extension, so the extension check can't be what refuses it.
  fs::create_directories(dir_ / "nested.toml");
  auto s = build();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "load config error");
}

TEST_F(ConfDir, JsonErrorsDoNotQuoteTheFile) {
  // The syntax error directly follows the secret, where a parser message quoting the last text
  // read would show it.
  write("x.json", "{\"app_secret\": \"hunter2-secret\" oops}");
  auto s = build();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().one_line().find("hunter2"), std::string::npos) << s.error().one_line();
}

TEST(ConfSourcesTest, EmptyOrMissingDirectoryGivesNoFiles) {
  auto empty = ConfStore::build(ConfSources{"", {{"KIVORA_LISTEN", "x"}}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->tree().dump(), R"({"listen":"x"})");
  // A directory that does not exist counts as one without files, not as a failure.
  auto missing = ConfStore::build(ConfSources{"/nonexistent/conf", {}});
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->tree().empty());
}

}  // namespace
