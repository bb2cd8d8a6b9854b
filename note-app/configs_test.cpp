/*
 * Checks what build_configs puts in a record when the store is empty, partly filled or wrong, and
 * which folders it makes on disk. The fixture gives each test its own home path under the temp
 * directory, so whatever the defaults create there is removed with it. The inputs are plain
 * values, a JSON tree and a home path, so the process-wide CONFIG() is not involved.
 */
#include "note-app/configs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utils.hpp"

namespace fs = std::filesystem;
using roro_vor::build_configs;
using roro_vor::DefaultsSource;
using roro_vor::env::ConfStore;

namespace {

class ConfigsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the path is computed; nothing creates it here, so a Documents/kivora folder found below
    // it later was made by build_configs.
    home_ = fs::path(testing::TempDir()) / ("home-" + base::utils::kiv_nanoid());
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(ConfigsTest, DefaultsWhenNothingIsConfigured) {
  auto c = build_configs(ConfStore(nlohmann::json::object()), DefaultsSource{home_.string()});
  ASSERT_TRUE(c.ok()) << c.error().one_line();
  std::string docs = home_.string() + "/Documents";
  EXPECT_EQ(c->listen, "127.0.0.1:9080");
  EXPECT_EQ(c->assets_prefix, "");
  EXPECT_EQ(c->document_dir, docs + "/kivora");
  EXPECT_EQ(c->support_dir, docs + "/kivora/support");
  EXPECT_EQ(c->database_url, "sqlite://" + docs + "/kivora/kivora-note.db?mode=rwc&cache=shared");
  EXPECT_EQ(c->app_secret.size(), 64u);
  EXPECT_TRUE(fs::is_directory(docs + "/kivora"));
  // support_dir is only named in the record; computing it makes no folder, unlike document_dir.
  EXPECT_FALSE(fs::exists(docs + "/kivora/support"));
}

TEST_F(ConfigsTest, ConfiguredDocumentDirKeepsTheDefaultDatabase) {
  nlohmann::json tree = {{"document_dir", "/srv/notes"}, {"listen", 9090}};
  auto c = build_configs(ConfStore(tree), DefaultsSource{home_.string()});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->document_dir, "/srv/notes");
  // The number 9090 arrives as text, while the array in Failures is refused.
  EXPECT_EQ(c->listen, "9090");
  EXPECT_NE(c->database_url.find(home_.string() + "/Documents/kivora/"), std::string::npos);
  // Defaults are computed, and the default folder made, even when keys are given.
  EXPECT_TRUE(fs::is_directory(home_ / "Documents/kivora"));
}

TEST_F(ConfigsTest, Failures) {
  nlohmann::json tree = {{"listen", nlohmann::json::array({1})}};
  auto list = build_configs(ConfStore(tree), DefaultsSource{home_.string()});
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().message().starts_with("parse config failed: "));
  auto no_home = build_configs(ConfStore(nlohmann::json::object()), DefaultsSource{""});
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error().one_line(), "detect user dir failed");
  // The byte 0xff cannot occur in UTF-8. The home is not empty, so the failure comes from the
  // document folder step, with its own message.
  auto bad_docs =
      build_configs(ConfStore(nlohmann::json::object()), DefaultsSource{"/tmp/\xff"});
  ASSERT_FALSE(bad_docs.ok());
  EXPECT_EQ(bad_docs.error().one_line(), "dectect user document dir failed");
}

TEST_F(ConfigsTest, SecretsDifferPerBuildAndUseTheirAlphabet) {
  auto a = build_configs(ConfStore(nlohmann::json::object()), DefaultsSource{home_.string()});
  auto b = build_configs(ConfStore(nlohmann::json::object()), DefaultsSource{home_.string()});
  EXPECT_NE(a->app_secret, b->app_secret);
  EXPECT_EQ(a->app_secret.find_first_not_of(
                "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
}

}  // namespace
