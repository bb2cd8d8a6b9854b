#include "note-app/publish/git_key.hpp"

#include <gtest/gtest.h>

#include "note-app/publish/publish.hpp"

namespace {

namespace git_key = roro_vor::publish::git_key;
using nlohmann::json;

const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";

TEST(GitKeyTest, MaskAndRedactCoverBothForms) {
  json object = {{"gitKey", kKey}, {"gitRepos", "git@h:r.git"}};
  json array = json::array({nullptr, nullptr, "git@h:r.git", nullptr, kKey});
  json m1 = object, m2 = array;
  git_key::mask(m1);
  git_key::mask(m2);
  EXPECT_EQ(m1["gitKey"], git_key::kMask);
  EXPECT_EQ(m2[4], git_key::kMask);
  json r1 = object, r2 = array;
  git_key::redact(r1);
  git_key::redact(r2);
  EXPECT_FALSE(r1.contains("gitKey"));
  EXPECT_TRUE(r2[4].is_null());
  EXPECT_EQ(r2.size(), 5u);
  // Other forms carry no key and stay as they are.
  for (json other : {json::array({kKey}), json(kKey), json(nullptr)}) {
    json copy = other;
    git_key::mask(copy);
    git_key::redact(copy);
    EXPECT_EQ(copy, other);
    EXPECT_FALSE(git_key::wants_stored_key(other));
  }
}

TEST(GitKeyTest, AbsentEmptyOrMaskedKeysAskForTheStoredOne) {
  struct Case {
    json config;
    bool wants;
  };
  const Case cases[] = {
      {json::object(), true},
      {{{"gitKey", nullptr}}, true},
      {{{"gitKey", ""}}, true},
      {{{"gitKey", git_key::kMask}}, true},
      {{{"gitKey", "new key"}}, false},
      {json::array({nullptr, nullptr, nullptr, nullptr, nullptr}), true},
      {json::array({nullptr, nullptr, nullptr, nullptr, git_key::kMask}), true},
      {json::array({nullptr, nullptr, nullptr, nullptr, "new key"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git_key::wants_stored_key(c.config), c.wants) << c.config.dump();
    json restored = c.config;
    if (c.wants) {
      git_key::restore(restored, kKey);
      EXPECT_EQ(git_key::stored_key(restored), kKey) << c.config.dump();
    }
  }
}

TEST(GitKeyTest, UpdateLogLineCarriesNoKey) {
  roro_vor::publish::publish::UpdateForm2 form;
  form.title = "t";
  form.config_html = json{{"gitKey", kKey}, {"gitRepos", "r"}};
  std::string line = json(roro_vor::publish::publish::loggable(form)).dump();
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_NE(line.find("gitRepos"), std::string::npos);
  form.config_html = json::array({nullptr, nullptr, "r", nullptr, kKey});
  line = json(roro_vor::publish::publish::loggable(form)).dump();
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  // Members in record order, update_at first.
  auto ordered = roro_vor::publish::publish::loggable(form);
  EXPECT_EQ(ordered.begin().key(), "update_at");
}

}  // namespace
