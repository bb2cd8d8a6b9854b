/*
 * Runs embed_contents over a five-entry table built at compile time. One test walks a list of
 * paths and fallbacks and compares status, type, body and header count; the other compares
 * addresses to show that the bytes are not copied.
 */
#include "kit/embed.hpp"

#include <gtest/gtest.h>

namespace tpls::embed {
namespace {

using base::embed::CompiledEntry;
using base::embed::CompiledTable;

// Ranges by offset and length: "<html>" at 0 for 6, "js" at 6 for 2, "{}" at 8 for 2, "font" at 10
// for 4. The final "." belongs to no entry, so a font range one byte too long would show.
constexpr char kBlob[] = "<html>js{}font.";
constexpr std::array<CompiledEntry, 5> kEntries{{
    {"assets/css/x.CSS", 8, 2, {}, 0},
    {"assets/font/a.woff", 10, 4, {}, 0},
    {"assets/js/a.js", 6, 2, {}, 0},
    {"docs/index.html", 0, 6, {}, 0},
    {"index.html", 0, 6, {}, 0},
}};
constexpr auto kIndex = base::embed::lookup_index(kEntries);
constexpr CompiledTable kTable{kBlob, kEntries, kIndex};

TEST(EmbedContents, ServesNamesWithTheTypeOfTheirExtension) {
  base::embed::CompiledEmbed set(kTable);
  struct {
    std::string path;
    std::optional<std::string> fallback;
    unsigned status;
    std::string type, body;
  } cases[] = {
      {"", {}, 200, "text/html", "<html>"},
      {"/", {}, 200, "text/html", "<html>"},
      {"//index.html", {}, 200, "text/html", "<html>"},
      {"docs/", {}, 200, "text/html", "<html>"},
      {"assets/js/a.js", {}, 200, "application/javascript", "js"},
      {"assets\\js\\a.js", {}, 200, "application/javascript", "js"},
      {"assets/css/x.CSS", {}, 200, "text/css", "{}"},
      {"assets/font/a.woff", {}, 200, "application/font-woff", "font"},
      {"assets/css/",
       {},
       404,
       "text/plain; charset=utf-8",
       "path not found: assets/css/index.html"},
      {"missing.png", {}, 404, "text/plain; charset=utf-8", "path not found: missing.png"},
      {"missing.png", "index.html", 200, "text/html", "<html>"},
      {"missing.png", "gone.html", 404, "text/plain; charset=utf-8", "path not found: gone.html"},
  };
  // The backslash path reaches the set unchanged, so that case relies on the set's own lookup to
  // match it to "assets/js/a.js".
  for (const auto& c : cases) {
    web::Response r = embed_contents(set, c.path, c.fallback);
    EXPECT_EQ(r.status(), c.status) << c.path;
    EXPECT_EQ(r.headers().get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.body(), c.body) << c.path;
    EXPECT_EQ(r.headers().size(), 1u) << c.path;  // no caching headers
  }
}

TEST(EmbedContents, ServesAViewOfTheSetNotACopy) {
  base::embed::CompiledEmbed set(kTable);
  web::Response r = embed_contents(set, "index.html");
  // The page starts at offset 0, so an uncopied body begins at kBlob's own address.
  EXPECT_EQ(r.body().data(), kBlob);
}

}  // namespace
}  // namespace tpls::embed
