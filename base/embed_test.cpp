/*
 * Checks lookup and listing of a compiled-in set against a small constexpr table. The tests share
 * that table, whose lookup index is computed by the same function real sets use.
 */
#include "base/embed.hpp"

#include <gtest/gtest.h>

namespace base::embed {
namespace {

// A hand-made table in the shape the generator writes: names in listing order.
constexpr char kBlob[] = "<p>home</p>body{}abc";
// Offsets need not follow listing order: index.html fills bytes 0 to 10 of the blob, main.css 11
// to 16 and x.txt 17 to 19. The empty manifest shares offset 17 with x.txt; its size of 0 alone
// makes its view empty.
constexpr std::array<CompiledEntry, 4> kEntries{{
    {"assets/css/main.css", 11, 6, {1}, 100},
    {"assets/x.txt", 17, 3, {2}, 200},
    {"assets-manifest.json", 17, 0, {3}, 300},
    {"index.html", 0, 11, {4}, 400},
}};
// The names are 19, 12, 20 and 10 bytes long, so sorting by length first gives the positions 3, 1,
// 0, 2.
constexpr auto kIndex = lookup_index(kEntries);
constexpr CompiledTable kTable{kBlob, kEntries, kIndex};

TEST(CompiledEmbed, GetFindsExactNamesOnly) {
  CompiledEmbed set(kTable);
  struct Case {
    std::string_view path;
    std::optional<std::string_view> data;
  } cases[] = {
      {"index.html", "<p>home</p>"},
      {"assets/css/main.css", "body{}"},
      {"assets\\css\\main.css", "body{}"},  // backslashes are separators
      {"assets-manifest.json", ""},
      {"/index.html", std::nullopt},  // no leading "/" is removed
      {"INDEX.html", std::nullopt},   // case-sensitive
      {"./index.html", std::nullopt},
      {"assets/css/../x.txt", std::nullopt},
      {"index%2Ehtml", std::nullopt},
      {"assets", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = set.get(c.path);
    // Stops the test on a mismatch, so a file found below implies an expected value to
    // dereference.
    ASSERT_EQ(file.has_value(), c.data.has_value()) << c.path;
    if (file) {
      EXPECT_EQ(file->data, *c.data) << c.path;
    }
  }
}

TEST(CompiledEmbed, GetReturnsViewsOfTheTableWithHashAndTime) {
  CompiledEmbed set(kTable);
  auto file = set.get("index.html");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->data.data(), kBlob);  // a view, not a copy
  // The first hash byte differs per entry, which shows that the hash came from the matching one.
  EXPECT_EQ(file->hash[0], 4);
  EXPECT_EQ(file->last_modified, 400u);
  EXPECT_EQ(file->owned, nullptr);
}

TEST(CompiledEmbed, IterKeepsListingOrder) {
  CompiledEmbed set(kTable);
  std::vector<std::string_view> want = {"assets/css/main.css", "assets/x.txt",
                                        "assets-manifest.json", "index.html"};
  EXPECT_EQ(set.iter(), want);
}

TEST(CompiledEmbed, WorksThroughTheInterface) {
  CompiledEmbed compiled(kTable);
  const Embed& set = compiled;
  EXPECT_TRUE(set.get("assets/x.txt"));
  EXPECT_EQ(set.iter().size(), 4u);
}

}  // namespace
}  // namespace base::embed
