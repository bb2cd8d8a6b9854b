// The generator of compiled-in sets (base/embed.cmake), on the folder testdata/embed-order.
#include <gtest/gtest.h>

#include "base/embed.hpp"
#include "base/utils.hpp"

namespace web::testdata {
// Both tests build their set from this one table, checking first the order of its names, then the
// bytes, digest and lookup rules of its files.
const base::embed::CompiledTable& order_table();
}

namespace {

// High four bits first, so 0xAF gives "AF"; 32 bytes make 64 digits. The case matters, as the
// result is compared as text.
std::string hex_upper(const std::array<unsigned char, 32>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(EmbedBuild, ListsNamesDepthFirstInByteOrder) {
  base::embed::CompiledEmbed set(web::testdata::order_table());
  // Names are compared folder by folder: "assets" sorts before the longer "assets-manifest.json",
  // though '-' is a lower byte than '/'.
  std::vector<std::string_view> want = {
      ".hidden",     "B.txt",         "a.txt",     "assets/x.txt", "assets-manifest.json",
      "dir/a b.txt", "dir/sub/z.txt", "empty.txt", "中.txt"};
  EXPECT_EQ(set.iter(), want);
}

TEST(EmbedBuild, EveryFileKeepsItsBytesAndDigest) {
  base::embed::CompiledEmbed set(web::testdata::order_table());
  struct {
    std::string name, data;
  } cases[] = {{".hidden", "hidden"}, {"dir/a b.txt", "space"}, {"dir/sub/z.txt", "deep"},
               {"中.txt", "中"},      {"empty.txt", ""},        {"assets-manifest.json", "{}"}};
  for (const auto& c : cases) {
    auto file = set.get(c.name);
    // Stops the test here, since the lines below dereference `file`.
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->data, c.data) << c.name;
    EXPECT_EQ(hex_upper(file->hash), base::utils::sha256(c.data)) << c.name;
    EXPECT_TRUE(file->last_modified && *file->last_modified > 0) << c.name;
  }
  // Backslashes work as separators, a folder is no entry, and case counts.
  EXPECT_TRUE(set.get("dir\\sub\\z.txt"));
  EXPECT_FALSE(set.get("dir/sub"));
  EXPECT_FALSE(set.get("A.txt"));
}

}  // namespace
