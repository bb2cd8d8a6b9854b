/*
 * Checks the path helpers of the export and the failures of its image download. The path tests
 * only build and compare paths, so the folders they name need not exist. The download test works
 * in a temporary folder that it clears before and after, and tells the failing steps apart by the
 * error message.
 */
#include "note-app/publish/export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using roro_vor::publish::render::confined_join;
using roro_vor::publish::render::download_asset;
using roro_vor::publish::render::DownloadLimits;
using roro_vor::publish::render::path_below;

TEST(ExportPathTest, JoinTakesOnlyPlainRelativeNames) {
  const fs::path dir = "/srv/export";
  EXPECT_EQ(confined_join(dir, "assets/img/a.png").value(), dir / "assets/img/a.png");
  EXPECT_EQ(confined_join(dir, "index.html").value(), dir / "index.html");
  // The explicit length 3 keeps the NUL inside the last string; without it the string would end at
  // "a", which is a valid name.
  const std::vector<std::string> bad_paths = {
      "",  "/etc/passwd", "../x", "a/../../x",           "a/./b", "a//b", "a/",
      ".", "..",          "a\\b", std::string("a\0b", 3)};
  for (const std::string& bad : bad_paths) {
    EXPECT_FALSE(confined_join(dir, bad).ok()) << bad;
  }
}

TEST(ExportPathTest, BelowComparesWholeComponents) {
  EXPECT_TRUE(path_below("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_below("/a/b", "/a/b"));
  // A trailing slash gives the outer path an empty last component, which must not count as a
  // folder name.
  EXPECT_TRUE(path_below("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_below("/a/bc", "/a/b")) << "a shared text prefix is not a folder";
  EXPECT_FALSE(path_below("/a", "/a/b"));
  EXPECT_FALSE(path_below("/x/b", "/a/b"));
}

TEST(ExportDownloadTest, FailuresNameTheStepAndOnlyHttpIsFetched) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kiv-export-download";
  fs::remove_all(dir);
  // Short limits keep the test quick even where a connection attempt hangs instead of being
  // refused.
  DownloadLimits quick;
  quick.connect_timeout = std::chrono::milliseconds(500);
  quick.total_timeout = std::chrono::milliseconds(1000);
  // Nothing listens on port 1 of loopback.
  auto refused = download_asset("http://127.0.0.1:1/a.png", dir / "a" / "a.png", quick);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "request assets failed");
  auto local_file = download_asset("file:///etc/hostname", dir / "b.png", quick);
  ASSERT_FALSE(local_file.ok());
  EXPECT_EQ(local_file.error().message(), "request assets failed");
  // A folder where the file should be cannot be opened.
  fs::create_directories(dir / "c.png");
  auto folder = download_asset("http://127.0.0.1:1/c.png", dir / "c.png", quick);
  ASSERT_FALSE(folder.ok());
  // The port would refuse this request too, so getting the file error shows that the file is
  // opened before anything is requested.
  EXPECT_EQ(folder.error().message(), "write assets file failed");
  fs::remove_all(dir);
}

}  // namespace
