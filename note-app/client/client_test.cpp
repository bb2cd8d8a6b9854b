// The local client signs in with the configuration it is given, not the process's.
#include "note-app/client/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utils.hpp"
#include "migration/testing/temp_database.hpp"
#include "user/http.hpp"

namespace fs = std::filesystem;
using roro_vor::client::LocalClient;
using roro_vor::client::LocalClientConf;

namespace {

// GoogleTest builds a fresh fixture for each test, so tests share neither a database nor a support
// folder. `temp_` must stay declared before `db_`, whose initializer reads it.
class LocalClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  // A test that never made the folder passes through here too: `remove_all` on a missing path
  // removes nothing and reports no error.
  void TearDown() override { fs::remove_all(dir_); }

  // Gives the raw bytes, line feed included, or an empty string when the file cannot be opened.
  std::string kept_text() {
    std::ifstream in(dir_ / "local-client-password", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  migration::testing::TempDatabase temp_;
  db::Database* db_ = &temp_.db();
  // Only a path is chosen here. Nothing creates the folder, which lets a test check that the
  // client did not create it either.
  fs::path dir_ = fs::path(testing::TempDir()) / ("support-" + base::utils::kiv_nanoid());
};

TEST_F(LocalClientTest, AConfiguredPasswordIsUsedAndNothingIsKept) {
  LocalClient client(LocalClientConf{"set-by-hand", dir_, "127.0.0.1:9080"});
  auto signed_in = roro_vor::client::sign_in_client(*db_, client, "secret-1");
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().one_line();
  EXPECT_TRUE(base::utils::valid_token(signed_in->token, "secret-1"));
  // The second secret shows that the token really depends on the `app_secret` argument.
  EXPECT_FALSE(base::utils::valid_token(signed_in->token, "secret-2"));
  EXPECT_TRUE(user::http::sign_in(*db_, "kivora", "set-by-hand", "secret-1").ok());
  // A non-empty configured password returns before `kept_password` runs, so the support folder is
  // never prepared.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(LocalClientTest, AKeptPasswordIsMadeOnceAndFoundAgainByAnotherServer) {
  LocalClient first(LocalClientConf{"", dir_, "127.0.0.1:9080"});
  ASSERT_TRUE(roro_vor::client::sign_in_client(*db_, first, "s").ok());
  std::string kept = kept_text();
  // 32 password characters plus the line feed that marks a file as written whole.
  ASSERT_EQ(kept.size(), 33u);
  EXPECT_EQ(fs::status(dir_ / "local-client-password").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  std::string password = kept.substr(0, 32);
  EXPECT_EQ(roro_vor::client::local_client_password(first).value(), password);

  // A restarted server with the same support folder: the same password, no re-key.
  LocalClient second(LocalClientConf{"", dir_, "127.0.0.1:9080"});
  // `second` has its own shared state with no password in it yet, so this call has to read the
  // file.
  ASSERT_TRUE(roro_vor::client::sign_in_client(*db_, second, "s").ok());
  EXPECT_EQ(kept_text(), kept);
  EXPECT_TRUE(user::http::sign_in(*db_, "kivora", password, "s").ok());

  // Copies share the password found: a file removed later changes nothing for them.
  LocalClient copy = second;
  fs::remove(dir_ / "local-client-password");
  EXPECT_EQ(roro_vor::client::local_client_password(copy).value(), password);
  // Had the copy lost the cached password, it would have made a new file with another one.
  EXPECT_FALSE(fs::exists(dir_ / "local-client-password"));
}

TEST_F(LocalClientTest, AnotherServersPasswordReKeysTheOneAccount) {
  LocalClient by_hand(LocalClientConf{"first-password", dir_, "127.0.0.1:9080"});
  LocalClient changed(LocalClientConf{"second-password", dir_, "127.0.0.1:9080"});
  ASSERT_TRUE(roro_vor::client::sign_in_client(*db_, by_hand, "s").ok());
  // The account already exists with the first password's hash, so the check fails and
  // `rekey_if_needed` replaces the hash before the state check and sign-in.
  auto again = roro_vor::client::sign_in_client(*db_, changed, "s");
  ASSERT_TRUE(again.ok()) << again.error().one_line();
  EXPECT_FALSE(user::http::sign_in(*db_, "kivora", "first-password", "s").ok());
  EXPECT_TRUE(user::http::sign_in(*db_, "kivora", "second-password", "s").ok());
}

TEST(LocalClientConfTest, TakesThePasswordSettingTheSupportFolderAndTheListenAddress) {
  roro_vor::Configs config;
  config.support_dir = "/srv/support";
  // The address is kept whole, brackets and port included; the route cuts "::1" out of it per
  // request.
  config.listen = "[::1]:9080";
  auto set = LocalClientConf::from(
      roro_vor::env::ConfStore(nlohmann::json{{"local_client_password", "pw"}}), config);
  EXPECT_EQ(set.password, "pw");
  EXPECT_EQ(set.support_dir, fs::path("/srv/support"));
  EXPECT_EQ(set.listen, "[::1]:9080");
  auto unset = LocalClientConf::from(roro_vor::env::ConfStore(nlohmann::json::object()), config);
  EXPECT_EQ(unset.password, "");
}

}  // namespace
