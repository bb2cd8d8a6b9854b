/*
 * Sends requests through a nested router and checks the order in which typed inputs, guards and
 * the handler run. The fake inputs, the guard and the all_inputs handler each append an entry to
 * the log behind g_log, so one comparison covers the whole sequence. The fixture must set g_log
 * before a request is served, because they use it without a null check.
 */
#include "web/handler.hpp"

#include <gtest/gtest.h>

#include "web/router.hpp"
#include "web/testing.hpp"

namespace web {

// Inputs that record the order in which they are taken.
struct Log {
  std::vector<std::string> taken;
};
// One pointer per thread: the inputs find the log only when they run on the thread that ran SetUp.
thread_local Log* g_log = nullptr;

struct First {};
struct Second {
  bool ok;
};
struct Last {
  std::string body;
};
struct Limits {
  int value;
};

template <>
struct FromRequest<First> {
  static Extracted<First> extract(RequestContext& ctx) {
    g_log->taken.push_back("first");
    // The guard reads this string back, which shows that inputs and guards share one context and
    // that the inputs come first.
    ctx.extensions().insert(std::string("left by first"));
    return First{};
  }
};
template <>
struct FromRequest<Second> {
  static Extracted<Second> extract(RequestContext& ctx) {
    g_log->taken.push_back("second");
    if (ctx.request().headers.contains("X-Refuse")) {
      return make_reply(401, kTextPlainUtf8, "refused by second");
    }
    return Second{true};
  }
};
template <>
struct FromRequest<Last> {
  // Makes handler() refuse to compile unless Last is the final parameter.
  static constexpr bool kReadsBody = true;
  static asio::awaitable<Extracted<Last>> extract(RequestContext& ctx) {
    g_log->taken.push_back("last");
    auto body = co_await ctx.read_body();
    // A failed read becomes text instead of a refusal, so the handler still runs and its reply
    // shows the error.
    co_return Last{body.ok() ? *body : body.error().one_line()};
  }
};
template <>
inline constexpr bool kStateMember<Limits> = true;

namespace {

asio::awaitable<Response> all_inputs(First, Second s, Limits limits, Last last) {
  g_log->taken.push_back("handler");
  co_return make_reply(200, kTextPlainUtf8,
                       (s.ok ? "ok " : "no ") + std::to_string(limits.value) + " " + last.body);
}

asio::awaitable<Response> file(Captured<"file"> f) {
  co_return make_reply(200, kTextPlainUtf8, f.value);
}

Service service() {
  Router inner;
  inner.post("/all", handler(&all_inputs)).get("/file/*file", handler(&file));
  inner.guard([](RequestContext& ctx) -> asio::awaitable<std::optional<Response>> {
    const std::string* left = ctx.extensions().get<std::string>();
    g_log->taken.push_back("guard sees " + (left ? *left : std::string("nothing")));
    if (ctx.request().headers.contains("X-Deny")) {
      co_return make_reply(200, kTextPlainUtf8, "denied by guard");
    }
    co_return std::nullopt;
  });
  Router outer;
  EXPECT_TRUE(outer.nest("/z", std::move(inner)).ok());
  State state;
  state.insert(Limits{7});
  // Only the outer router gets the state; the route on the inner one still has to find Limits
  // there.
  outer.with_state(std::make_shared<const State>(std::move(state)));
  return std::move(outer).into_service().value();
}

struct HandlerInputs : ::testing::Test {
  void SetUp() override { g_log = &log; }
  void TearDown() override { g_log = nullptr; }
  Response post(std::vector<std::string> headers, std::string body = "b") {
    Headers h;
    for (auto& name : headers) h.add(name, "1");
    return testing::serve(svc, testing::make_request("POST", "/z/all", h), body);
  }
  Log log;
  Service svc = service();
};

TEST_F(HandlerInputs, AreTakenInParameterOrderThenGuardsThenTheHandler) {
  Response r = post({});
  EXPECT_EQ(r.body(), "ok 7 b");
  EXPECT_EQ(log.taken, (std::vector<std::string>{"first", "second", "last",
                                                 "guard sees left by first", "handler"}));
}

TEST_F(HandlerInputs, TheFirstRefusalAnswersAndLaterInputsAreNotTaken) {
  Response r = post({"X-Refuse"});
  EXPECT_EQ(r.status(), 401u);
  EXPECT_EQ(r.body(), "refused by second");
  // The refusing input logs itself before it refuses, so its entry is present while "last", the
  // guard and the handler are missing.
  EXPECT_EQ(log.taken, (std::vector<std::string>{"first", "second"}));
}

TEST_F(HandlerInputs, AGuardReplyStopsTheHandler) {
  Response r = post({"X-Deny"});
  EXPECT_EQ(r.body(), "denied by guard");
  EXPECT_EQ(log.taken.back(), "guard sees left by first");
}

TEST_F(HandlerInputs, BodyReadsStopAtTheLimit) {
  // One byte over the limit; the reply is still the handler's own, with the read error in place of
  // the body.
  Response r = post({}, std::string(kBodyLimit + 1, 'x'));
  EXPECT_EQ(r.body(), "ok 7 length limit exceeded");
}

TEST_F(HandlerInputs, CapturesAreDecodedAndMustBeUtf8) {
  Response ok = testing::serve(svc, testing::make_request("GET", "/z/file/a%20b/c%2Fd.js"));
  EXPECT_EQ(ok.body(), "a b/c/d.js");
  // %C3 opens a two-byte UTF-8 sequence, but %28 is "(" and no continuation byte, so the decoded
  // text is invalid.
  Response bad = testing::serve(svc, testing::make_request("GET", "/z/file/%C3%28.js"));
  EXPECT_EQ(bad.status(), 400u);
  EXPECT_EQ(bad.body(), "Invalid URL: Invalid UTF-8 in `file`");
}

}  // namespace
}  // namespace web
