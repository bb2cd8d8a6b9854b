/*
 * Runs file names through `from_path` and compares the type, covering both the cutting of the
 * extension and the table lookup.
 */
#include "web/mime.hpp"

#include <gtest/gtest.h>

namespace web::mime {
namespace {

// "dir.js/readme" shows that a dot in a directory does not count, and ".hidden.png" that a leading
// dot does not hide a later one.
TEST(Mime, TypeByExtensionOfTheLastSegment) {
  struct {
    std::string_view name, type;
  } cases[] = {
      {"index.html", "text/html"},
      {"assets/js/index.js", "application/javascript"},
      {"a/b.CSS", "text/css"},
      {"assets-manifest.json", "application/json"},
      {"893.js.LICENSE.txt", "text/plain"},
      {"f.ttf", "font/ttf"},
      {"f.woff", "application/font-woff"},
      {"f.woff2", "font/woff2"},
      {"logo.svg", "image/svg+xml"},
      {"Makefile", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {"dir.js/readme", "application/octet-stream"},
      {".hidden.png", "image/png"},
      {"x.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_path(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace web::mime
