/*
 * Checks the exact bytes of envelopes and the status, headers and body of the error and redirect
 * replies. Small records with their own to_json serve as reply bodies, and expect_json covers
 * successes and API errors alike, since both have status 200. The 404 renderer is process-wide
 * state, so the test that sets it also clears it.
 */
#include "kit/response.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tpls::response {
namespace {

struct User {
  std::string uid, account, name;
  std::optional<std::string> note;  // written as null when absent
};
// Found by argument-dependent lookup, so it has to stand in the namespace of User.
void to_json(nlohmann::json& j, const User& u) {
  j = nlohmann::json{{"uid", u.uid}, {"account", u.account}, {"name", u.name}};
  // A null inside the record is kept; envelope_tree drops a body only when the whole of it is
  // null.
  j["note"] = u.note ? nlohmann::json(*u.note) : nlohmann::json(nullptr);
}

struct Nothing {};  // a record whose members are all left out
// Starts from an object, since a default json value is null and the body would then be left out.
void to_json(nlohmann::json& j, const Nothing&) { j = nlohmann::json::object(); }

void expect_json(web::Response r, std::string_view body) {
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.headers().get("Content-Type"), "application/json");
  EXPECT_EQ(r.body(), body);
}

TEST(Envelope, EmptySuccessIsCodeOkAlone) {
  expect_json(into_response(RespBody<Empty>{}), R"({"code":"ok"})");
}

TEST(Envelope, BodyWithoutMembersStaysAnEmptyObject) {
  expect_json(into_response(RespBody{Nothing{}}), R"({"body":{},"code":"ok"})");
}

TEST(Envelope, MembersAreInByteOrderAtEveryDepth) {
  // nlohmann::json keeps object members in a sorted map, so "account" comes out first though "uid"
  // is listed first.
  std::vector<User> users = {{"u1", "acc", "Ann", std::nullopt}};
  expect_json(into_response(RespBody{users}),
              R"({"body":[{"account":"acc","name":"Ann","note":null,"uid":"u1"}],"code":"ok"})");
  // Upper case before "_" before lower case; a prefix before its extensions; numeric
  // keys ordered as texts.
  nlohmann::json keys = {{"is_default", 1}, {"id_key", 2}, {"id", 3}, {"_x", 4}, {"Z", 5}};
  // In bytes, "Z" is 0x5A, "_" 0x5F and "i" 0x69; "10" precedes "2" because "1" is 0x31 and "2"
  // 0x32.
  std::map<std::string, int> numbers = {{"10", 1}, {"2", 2}};
  keys["n"] = numbers;
  expect_json(
      into_response(RespBody{keys}),
      R"({"body":{"Z":5,"_x":4,"id":3,"id_key":2,"is_default":1,"n":{"10":1,"2":2}},"code":"ok"})");
}

TEST(Envelope, EscapesOnlyQuotesBackslashesAndControls) {
  expect_json(
      error_envelope("E500", "中文 \"q\" \\ /\n\t\b\f\r\x01\x1f\x7f"),
      "{\"code\":\"E500\",\"message\":\"中文 \\\"q\\\" \\\\ /\\n\\t\\b\\f\\r\\u0001\\u001f\x7f\"}");
}

TEST(Envelope, IllFormedUtf8IsReplacedNotFatal) {
  // EF BF BD is U+FFFD in UTF-8, put in place of the lone 0xFF.
  expect_json(error_envelope("E500", "a\xff"), "{\"code\":\"E500\",\"message\":\"a\xEF\xBF\xBD\"}");
}

TEST(Envelope, FieldsComeBetweenCodeAndMessage) {
  validate::FieldErrors fields;
  // A field error without a message writes null, whereas the envelope leaves out an absent
  // message.
  fields["zone_id"].push_back({"无效的ID参数", std::nullopt, {{"value", "abc"}}});
  fields["name"].push_back({"length", "too long", {{"max", 2}, {"min", 1}, {"value", "abc"}}});
  expect_json(
      into_response(AppResponse<Empty>{"E400", std::nullopt, "m", fields}),
      R"({"code":"E400","fields":{"name":[{"code":"length","message":"too long","params":{"max":2,"min":1,"value":"abc"}}],"zone_id":[{"code":"无效的ID参数","message":null,"params":{"value":"abc"}}]},"message":"m"})");
}

TEST(JsonError, PageErrorAnywhereInTheChainIsE404WithItsOwnText) {
  // Three places in the chain: the error itself, beneath added context, and as the cause of
  // another error.
  base::Error plain = PageError::NotFound("publish x");
  base::Error wrapped = base::Error(PageError::NotFound("publish y")).context("fetch failed");
  base::Error below = base::Error("load failed").caused_by(PageError::NotFound("z"));
  expect_json(into_response(JsonError(plain)), R"({"code":"E404","message":"publish x"})");
  expect_json(into_response(JsonError(wrapped)), R"({"code":"E404","message":"publish y"})");
  expect_json(into_response(JsonError(below)), R"({"code":"E404","message":"z"})");
}

TEST(JsonError, OtherErrorsAreE500WithTheOneLineForm) {
  base::Error e = base::Error("db error").context("fetch zone failed");
  expect_json(into_response(JsonError(e)),
              R"({"code":"E500","message":"fetch zone failed: db error"})");
}

TEST(PageError, DisplayAndDebugForms) {
  PageError p = PageError::NotFound("a \"b\"");
  EXPECT_EQ(p.display(), "not found a \"b\"");
  EXPECT_EQ(p.debug(), "NotFound(\"a \\\"b\\\"\")");
  EXPECT_EQ(base::Error(p).one_line(), "not found a \"b\"");
}

TEST(HtmlError, PageErrorsAnswerWithTheHandedOverPageElseThePlain404) {
  // Needs the slot still empty, so no earlier test in the process may leave a renderer behind.
  web::Response before = into_response(HtmlError(PageError::NotFound("file k1")));
  EXPECT_EQ(before.status(), 404u);
  EXPECT_EQ(before.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(before.body(), "not setup tpls module");

  std::vector<std::string> seen;
  // The renderer holds a reference to the local `seen`, so it must be taken out again before this
  // test returns.
  set_not_found_page([&seen](const PageError& page) {
    seen.push_back(page.text());
    return web::make_reply(404, web::kTextHtmlUtf8, "<p>" + page.display() + "</p>");
  });
  web::Response page = into_response(
      HtmlError(base::Error("load failed").caused_by(PageError::NotFound("file k2"))));
  EXPECT_EQ(page.status(), 404u);
  // find() strips "not found " from the stored message and display() puts it back; the outer "load
  // failed" does not reach the renderer.
  EXPECT_EQ(page.body(), "<p>not found file k2</p>");
  // Only page errors reach the renderer.
  EXPECT_EQ(into_response(HtmlError(base::Error("db"))).status(), 500u);
  EXPECT_EQ(seen, std::vector<std::string>{"file k2"});

  set_not_found_page(nullptr);
  EXPECT_EQ(into_response(HtmlError(PageError::NotFound("k3"))).body(), "not setup tpls module");
}

TEST(HtmlError, OtherErrorsAre500WithoutACallTrace) {
  web::Response r = into_response(HtmlError(base::Error("b").context("a")));
  EXPECT_EQ(r.status(), 500u);
  EXPECT_EQ(r.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body(), "Something went wrong: a: b, <pre>disabled backtrace</pre>");
}

TEST(RespRedirect, Is307WithLocationAndNoBody) {
  web::Response r = into_response(RespRedirect("/api/z/storage/local/file/a.png?t=1"));
  EXPECT_EQ(r.status(), 307u);
  EXPECT_EQ(r.headers().get("Location"), "/api/z/storage/local/file/a.png?t=1");
  EXPECT_EQ(r.body(), "");
}

TEST(Reply, ConvertsEitherSide) {
  // RespBody<int> declares no constructor; building it from 5 uses C++20's parenthesised
  // initialisation of aggregates.
  ApiReply<int> ok = 5;
  // Taken by the base::Error constructor, which wraps it in a JsonError; the template constructor
  // excludes this type.
  ApiReply<int> failed = base::Error("boom");
  expect_json(into_response(std::move(ok)), R"({"body":5,"code":"ok"})");
  expect_json(into_response(std::move(failed)), R"({"code":"E500","message":"boom"})");
}

// Written out once, the envelope is the same bytes as the reply made from the record.
TEST(Reply, AWrittenOutEnvelopeIsSentAsTheRecordsReplyWouldBe) {
  std::vector<User> users = {{"u1", "acc", "<Ann> \"A\"", std::string("a\\b")}};
  // Copied into a string because the reply is a temporary and its body ends with it.
  const std::string direct(into_response(RespBody{users}).body());
  auto text = std::make_shared<const std::string>(envelope_text(RespBody{users}));
  EXPECT_EQ(*text, direct);
  ApiTextReply kept = EnvelopeText{text};
  expect_json(into_response(std::move(kept)), direct);
  ApiTextReply failed = base::Error("boom");
  expect_json(into_response(std::move(failed)), R"({"code":"E500","message":"boom"})");
}

}  // namespace
}  // namespace tpls::response
