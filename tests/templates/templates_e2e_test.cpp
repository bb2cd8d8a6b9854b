// The page templates and their assets as the running server shows them: the start-up
// log, the reload route and the published-page assets under "/static/be/".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"

using kiv_test::AppProcess;

namespace {

// All sixteen template names stand on one log line in sorted order. The adjacent literals are
// joined with nothing between them, so each fragment but the last ends in a comma and a space.
// Adding, removing or renaming a template changes this text.
const std::string kNames =
    R"(loaded tpl names: ["common/copyright.html", "common/logo.html", "common/prism.html", )"
    R"("error/404.html", "explorer/index.html", "icons/arrow2_down.svg", "icons/arrow2_right.svg", )"
    R"("icons/arrow_left.svg", "icons/arrow_right.svg", "icons/close.svg", "icons/icon2_drawer.svg", )"
    R"("icons/logo.svg", "icons/up_triangle.svg", "index.html", "index.md", "macros.html"])";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TemplatesE2eTest, StartUpLogsTheNamesAndReloadLogsThemAgain) {
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_out() << app.server_err();
  EXPECT_EQ(count(app.server_out(), kNames), 1u) << app.server_out();
  EXPECT_NE(app.server_out().find("roro_vor::httpd::serve"), std::string::npos);

  auto r = kiv_test::http_get(app.base_url() + "/state/reload/tpl");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "reload done");
  // The server's output accumulates from its start, so the reload's line makes two with the one
  // from start-up.
  EXPECT_EQ(count(app.server_out(), kNames), 2u) << app.server_out();
}

TEST(TemplatesE2eTest, PublishedPageAssetsAreServedWithTheirTypes) {
  AppProcess app;
  ASSERT_TRUE(app.start_httpd()) << app.server_out() << app.server_err();
  auto m = kiv_test::http_get(app.base_url() + "/static/be/assets-manifest.json");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.header("content-type"), "application/json");
  nlohmann::json manifest = nlohmann::json::parse(m.body);
  // The page's own style sheet and script, and the code highlighter's: one of each per
  // section, also named by "<section>.css" and "<section>.js", served with their types.
  std::map<std::string, std::string> bodies;
  for (const std::string section : {"main", "prism"}) {
    SCOPED_TRACE(section);
    const auto& assets = manifest["entrypoints"][section]["assets"];
    ASSERT_EQ(assets["css"].size(), 1u) << m.body;
    ASSERT_EQ(assets["js"].size(), 1u) << m.body;
    // The first pair spells out its type because the loop cannot deduce one from bare braces; the
    // second pair then takes the same type.
    for (const auto& [kind, type] : {std::pair<std::string, std::string>{"css", "text/css"},
                                     {"js", "application/javascript"}}) {
      const std::string name = assets[kind][0];
      EXPECT_TRUE(name.starts_with("assets/" + kind + "/" + section + ".")) << name;
      // On a non-const JSON object a missing key reads as null, so an absent short name fails the
      // comparison here and throws nothing.
      EXPECT_EQ(manifest[section + "." + kind], name);
      auto r = kiv_test::http_get(app.base_url() + "/static/be/" + name);
      EXPECT_EQ(r.status, 200) << name;
      EXPECT_EQ(r.header("content-type"), type) << name;
      bodies[section + "." + kind] = r.body;
    }
  }
  // A std::map keeps references to its elements valid, so the lookups below cannot move this text.
  const std::string& css = bodies["main.css"];
  EXPECT_NE(bodies["main.js"].find("block-formula"), std::string::npos);
  EXPECT_NE(bodies["prism.css"].find(".token"), std::string::npos);
  EXPECT_NE(bodies["prism.js"].find("Prism.languages.rust"), std::string::npos);

  // 20 faces in three formats, each stored under 20 hexadecimal digits of its digest and
  // referred to by the style sheet.
  const std::regex stored("assets/img/[0-9a-f]{20}\\.(ttf|woff|woff2)");
  const std::map<std::string, std::string> types = {
      {"ttf", "font/ttf"}, {"woff", "application/font-woff"}, {"woff2", "font/woff2"}};
  size_t fonts = 0;
  for (const auto& [logical, name] : manifest.items()) {
    // The skip also passes over "entrypoints", whose value is an object and would make
    // get<std::string>() throw.
    if (!logical.starts_with("assets/img/KaTeX_")) continue;
    ++fonts;
    std::string file = name.get<std::string>();
    EXPECT_TRUE(std::regex_match(file, stored)) << file;
    // The style sheet lies in assets/css/, so its references climb two folders to the root of the
    // set before naming assets/img/.
    EXPECT_NE(css.find("../../" + file), std::string::npos) << file;
    // One face in its three formats is enough to check all three content types, without fetching
    // sixty files.
    if (logical.find("Main-Regular") != std::string::npos) {
      auto font = kiv_test::http_get(app.base_url() + "/static/be/" + file);
      EXPECT_EQ(font.status, 200);
      // The type is looked up by the text after the last dot; at() throws for an extension missing
      // from the table.
      EXPECT_EQ(font.header("content-type"), types.at(file.substr(file.rfind('.') + 1))) << file;
    }
  }
  EXPECT_EQ(fonts, 60u);
}

}  // namespace
