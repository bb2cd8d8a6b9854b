#include "scripting/script.hpp"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;
using scripting::run_script;

namespace {

base::Result<json> run(std::string_view src, const std::vector<std::pair<std::string, json>>& args = {},
                       scripting::Limits limits = {}) {
  std::vector<scripting::Global> globals;
  for (const auto& [k, v] : args) globals.emplace_back(k, &v);
  return run_script(src, "eval_script", globals, limits);
}

TEST(ScriptTest, ValuesComeBackConverted) {
  struct Case {
    const char* src;
    const char* want;  // compact JSON
  } cases[] = {
      {"1+2", "3"},
      {"0.5*3", "1.5"},
      {"0/0", "null"},
      {"undefined", "null"},
      {"1/0", "null"},
      {"'é' + 'x'", "\"éx\""},
      {"[1, 'a', [true, null]]", "[1,\"a\",[true,null]]"},
      {"({b: 1, a: 2})", "{\"a\":2,\"b\":1}"},
      {"var o = {v: 1}; Object.defineProperty(o, 'hidden', {value: 2, enumerable: false}); o",
       "{\"hidden\":2,\"v\":1}"},
      {"var o = {s: 1}; o[Symbol('x')] = 2; o", "{\"s\":1}"},
  };
  for (const auto& c : cases) {
    auto r = run(c.src);
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().one_line();
    EXPECT_EQ(r->dump(), c.want) << c.src;
  }
  auto big = run("3000000000");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->is_number_float());
  EXPECT_EQ(big->get<double>(), 3000000000.0);
}

TEST(ScriptTest, ArgumentsBecomeGlobals) {
  auto r = run("a*b", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "6");
  auto wide = run("n + 1", {{"n", json(int64_t{3000000000})}});
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->get<double>(), 3000000001.0);
  auto nested = run("o.list[1] + o['名']", {{"o", json::parse(R"({"list":[1,2],"名":"x"})")}});
  ASSERT_TRUE(nested.ok()) << nested.error().one_line();
  EXPECT_EQ(nested->dump(), "\"2x\"");
  auto too_big = run("n", {{"n", json(uint64_t{18446744073709551615ull})}});
  ASSERT_FALSE(too_big.ok());
  EXPECT_TRUE(too_big.error().has_kind(scripting::kArgument));
  EXPECT_EQ(too_big.error().message(), "invalid f64 number format");
}

TEST(ScriptTest, FailuresAreExecuteErrors) {
  const char* cases[] = {
      "(function () {})",
      "Symbol('s')",
      "10n",
      "throw new Error('boom')",
      "syntax error here",
      "undeclared = 1",  // strict mode
      "missing_variable + 1",
      "var a = {}; a.self = a; a",
  };
  for (const char* src : cases) {
    auto r = run(src);
    ASSERT_FALSE(r.ok()) << src;
    EXPECT_TRUE(r.error().has_kind(scripting::kExecute)) << src;
  }
  auto thrown = run("throw new Error('boom')");
  EXPECT_NE(thrown.error().message().find("boom"), std::string::npos) << thrown.error().message();
}

TEST(ScriptTest, GlobalsDoNotLeakBetweenCalls) {
  ASSERT_TRUE(run("var leaked = 1; globalThis.also = 2; 0").ok());
  auto r = run("typeof leaked + ',' + typeof also");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "\"undefined,undefined\"");
}

TEST(ScriptTest, RunawayScriptsStopAtTheLimits) {
  scripting::Limits quick;
  quick.deadline = std::chrono::milliseconds(200);
  auto loop = run("while (true) {}", {}, quick);
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.error().message().find("time limit"), std::string::npos) << loop.error().message();
  scripting::Limits small;
  small.heap_bytes = size_t{32} << 20;
  auto hog = run("var a = []; while (true) { a.push(new Array(100000).fill(1)); }", {}, small);
  ASSERT_FALSE(hog.ok());
  EXPECT_NE(hog.error().message().find("memory"), std::string::npos) << hog.error().message();
  // The engine stays usable after both.
  auto after = run("1+1");
  ASSERT_TRUE(after.ok()) << after.error().one_line();
}

TEST(ScriptTest, EachThreadHasItsOwnEngine) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      json n = i;
      std::vector<scripting::Global> g{{"n", &n}};
      auto r = run_script("n * 10", "eval_script", g);
      if (r.ok() && r->get<int>() == i * 10) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

}  // namespace
