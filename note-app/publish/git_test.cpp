#include "note-app/publish/git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "note-app/publish/git_module.hpp"

namespace {

namespace git = roro_vor::publish::git;
using roro_vor::publish::git::commit_message;

TEST(CommitMessageTest, LocalTimeWithFractionOnlyWhenThereIsOne) {
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    long long nanos;
    const char* text;
  };
  // 2026-01-02 03:04:05 UTC.
  const std::chrono::system_clock::time_point base{std::chrono::seconds(1767323045)};
  for (const Case& c :
       {Case{"UTC0", 0, "kivora publish at 2026-01-02 03:04:05 +00:00"},
        Case{"CST-8", 120'000'000, "kivora publish at 2026-01-02 11:04:05.120 +08:00"},
        Case{"NST+3:30", 123'456'000, "kivora publish at 2026-01-01 23:34:05.123456 -03:30"},
        Case{"UTC0", 1, "kivora publish at 2026-01-02 03:04:05.000000001 +00:00"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    auto at = base + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(c.nanos));
    EXPECT_EQ(commit_message(at), c.text) << c.tz;
  }
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A module file that cannot be loaded is the facade's clear error, over the loader's
// reason, every time it is asked (the failure is kept).
TEST(GitModuleTest, AModuleThatCannotBeLoadedIsAClearError) {
  for (int round = 0; round < 2; ++round) {
    auto module = git::load_git_module("git-absent");
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(module.error().one_line(),
              "load git module failed: note-app-git-absent.so not found");
  }
}

// A push without a repository (none was cloned) fails rather than reaching libgit2.
TEST(GitModuleTest, APushWithoutARepositoryFails) {
  roro_vor::publish::config::GitParams params{std::nullopt, "git@127.0.0.1:x.git", "KEY"};
  auto pushed = git::push(params, git::Repository());
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().one_line(), "get repos index failed: no repository");
}

}  // namespace
