/*
 * Runs small JavaScript programs through run_script and compares the JSON that comes back, or the
 * failure's kind and text, with what is expected. Most cases call run, which turns name and value
 * pairs into globals; many pass its result on to outcome, which flattens success and failure into
 * one string so that a single table can hold both. Cases run in one process share the loaded
 * engine, so several end with a plain call to show that a stopped script left the engine usable.
 * The last two look at how the engine and its module are loaded.
 */
#include "scripting/script.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "scripting/script_module.hpp"

using nlohmann::json;
using scripting::run_script;

namespace {

// Each global is given the address of a value inside `args`, not a copy made here, so `args` has
// to outlive the run_script call. A braced list written at the call site does, since it lives
// until the full expression ends.
base::Result<json> run(std::string_view src,
                       const std::vector<std::pair<std::string, json>>& args = {},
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
  // Comparing the compact dump checks type as well as value: an integer 3 dumps as 3, a double as
  // 3.0. Keys come out sorted because nlohmann's default object is an ordered map, so {b, a} reads
  // back as a, b. The dump also writes NaN and infinity as null, so the 0/0 and 1/0 cases don't
  // tell a JSON null from a non-finite double.
  for (const auto& c : cases) {
    auto r = run(c.src);
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().one_line();
    EXPECT_EQ(r->dump(), c.want) << c.src;
  }
  // 3000000000 is above 2147483647, the largest 32-bit signed integer, and comes back as a double.
  // Its dump would carry a trailing .0, hence the separate checks of type and value.
  auto big = run("3000000000");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->is_number_float());
  EXPECT_EQ(big->get<double>(), 3000000000.0);
}

TEST(ScriptTest, ArgumentsBecomeGlobals) {
  auto r = run("a*b", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "6");
  // An integer argument beyond 32 bits has to arrive unrounded; 3000000001 is still exact in a
  // double, so plain equality is sound here.
  auto wide = run("n + 1", {{"n", json(int64_t{3000000000})}});
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->get<double>(), 3000000001.0);
  auto nested = run("o.list[1] + o['名']", {{"o", json::parse(R"({"list":[1,2],"名":"x"})")}});
  ASSERT_TRUE(nested.ok()) << nested.error().one_line();
  EXPECT_EQ(nested->dump(), "\"2x\"");
  // 2^64 - 1 needs 64 significant bits and a double has 53, so the argument is refused with
  // kArgument instead of being rounded without notice.
  auto too_big = run("n", {{"n", json(uint64_t{18446744073709551615ull})}});
  ASSERT_FALSE(too_big.ok());
  EXPECT_TRUE(too_big.error().has_kind(scripting::kArgument));
  EXPECT_EQ(too_big.error().message(), "invalid f64 number format");
}

TEST(ScriptTest, FailuresAreExecuteErrors) {
  // The sources fail at different stages but share one kind: some do not compile, some throw while
  // running, and the function, symbol, BigInt and self-referring object evaluate well and fail
  // because the value has no JSON form.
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
  // Covers both ways to make a global, a top-level var and a property set on globalThis. The
  // second call asks with typeof because that yields "undefined" for a missing name, where a plain
  // read would throw.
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
  // 32 MiB. Each pushed array holds 100000 elements, about 800 kB at eight bytes each, so some
  // forty of them reach the cap, well before the default deadline should matter.
  small.heap_bytes = size_t{32} << 20;
  auto hog = run("var a = []; while (true) { a.push(new Array(100000).fill(1)); }", {}, small);
  ASSERT_FALSE(hog.ok());
  EXPECT_NE(hog.error().message().find("memory"), std::string::npos) << hog.error().message();
  // The engine stays usable after both.
  auto after = run("1+1");
  ASSERT_TRUE(after.ok()) << after.error().one_line();
}

TEST(ScriptTest, CallsFromManyThreadsGetTheirOwnValues) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop goes on changing it, while `good` is shared by
    // reference and atomic because four threads add to it. Each thread's global points at its own
    // local `n`, so a mix-up between concurrent calls would show as a wrong product.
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

// The error text of a failed run, or "ok: <value>".
std::string outcome(const base::Result<json>& r) {
  // The "ok: " prefix keeps a script's own text from passing for an error. dump() throws on
  // invalid UTF-8, so a string has to be valid by the time it gets here; the lone surrogate case
  // depends on that.
  return r.ok() ? "ok: " + r->dump() : r.error().message();
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// In the cases that return `r`, the script's value is the object itself, and the callbacks fill it
// in after the last statement. The expected property appears only if the job queue is drained
// before conversion; the double await shows that jobs queued by other jobs are run too.
TEST(ScriptTest, PromiseJobsRunBeforeTheValueIsRead) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"Promise.resolve(1).then(x => x); 1", "ok: 1"},
      {"async function f() { return 2; } f(); 3", "ok: 3"},
      {"Promise.all([1]); 4", "ok: 4"},
      {"var r = {}; Promise.resolve(5).then(v => r.v = v); r", R"(ok: {"v":5})"},
      {"var r = {}; (async () => { await null; await null; r.w = 2; })(); r", R"(ok: {"w":2})"},
      {"var r = {n: 0}; Promise.reject(new Error('x')).catch(() => r.n = 1); r", R"(ok: {"n":1})"},
      // A promise is an object without own properties, settled or not.
      {"Promise.resolve(1)", "ok: {}"},
      {"new Promise(() => {})", "ok: {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run(c.src)), c.want) << c.src;

  scripting::Limits quick;
  // Each job here queues the next, so the queue never empties and the deadline has to cover the
  // draining as well as the script's main body.
  quick.deadline = std::chrono::milliseconds(300);
  auto endless = run("function f() { return Promise.resolve().then(f); } f(); 1", {}, quick);
  EXPECT_EQ(outcome(endless), "the script ran past its time limit");
  // Jobs a stopped call left queued never run in a later call.
  EXPECT_EQ(outcome(run("globalThis.seen = 0; 7")), "ok: 7");
}

// Many getters and proxy traps here loop forever, so a conversion that called one would end with
// the time limit's text instead of the expected refusal.
TEST(ScriptTest, ReadingTheValueRunsNoScriptAndStaysBounded) {
  // Size has to be bounded by what conversion would write, not by what the script holds: forty
  // rounds of a = [a, a] make about forty small arrays but 2^40 leaves once expanded. A cycle is
  // reported as nesting that is too deep.
  struct Case {
    const char* src;
    const char* want;  // the error text, or "ok: <value>"
  } cases[] = {
      {"({get x() { while (true) {} }})", "the script's value holds a getter or setter"},
      {"({set x(v) {}})", "the script's value holds a getter or setter"},
      {"new Proxy({}, {ownKeys() { while (true) {} }})", "the script's value holds a proxy"},
      {"new Proxy([], {get() { while (true) {} }})", "the script's value holds a proxy"},
      {"[1, new Proxy({}, {})]", "the script's value holds a proxy"},
      {"var a = []; a.length = 4294967295; a", "the script's value is too large to convert"},
      {"var a = [1]; for (var i = 0; i < 40; i++) a = [a, a]; a",
       "the script's value is too large to convert"},
      {"new Uint8Array(1000000)", "the script's value is too large to convert"},
      {"new String('x'.repeat(2000000))", "the script's value is too large to convert"},
      {"var a = {}; a.self = a; a", "value nested too deeply"},
      // Holes read as null: a getter on the prototype is not consulted.
      {"Object.defineProperty(Array.prototype, 0, {get() { while (true) {} }}); [, 1]",
       "ok: [null,1]"},
      {"var a = [1, 2]; a[4] = 5; a", "ok: [1,2,null,null,5]"},
      {"new Uint8Array([7, 8])", R"(ok: {"0":7,"1":8})"},
      {"new String('ab')", R"(ok: {"0":"a","1":"b","length":2})"},
      {R"('a\u0000b')", R"(ok: "a\u0000b")"},
      {R"(({'k\u0000': 1}))", R"(ok: {"k\u0000":1})"},
      {R"('\ud800')", "ok: \"\xef\xbf\xbd\""},
  };
  // A smaller cap keeps the refusals of large values quick. The deadline is long: no
  // case may end by time (a sanitizer build on a loaded machine can take seconds to
  // build the large values), so a time-out here is a failure, not a refusal.
  scripting::Limits small;
  small.heap_bytes = size_t{8} << 20;
  small.deadline = std::chrono::seconds(120);
  for (const auto& c : cases) EXPECT_EQ(outcome(run(c.src, {}, small)), c.want) << c.src;
}

TEST(ScriptTest, LongTextsAreRefusedBeforeTheyAreBuilt) {
  // Several of these would return just a small number, so the refusal must come from the length of
  // the intermediate text, not from the result. The join cases count separators: 2^26 empty slots
  // joined with 'abcd' give 67108863 * 4 = 268435452 characters. Counts given as strings, such as
  // '1e9', must be converted before they are judged.
  const char* refused[] = {
      "'x'.repeat(1 << 29).indexOf('y')",    "'ab'.repeat(1 << 25)",
      "'x'.padStart(1 << 29).length",        "'x'.padEnd(1 << 29, 'yz').length",
      "'x'.repeat('536870912').length",      "'x'.padStart('1e9').length",
      "new Array(1 << 29).join('x').length", "new Array(1 << 26).join('abcd').length",
  };
  for (const char* src : refused) {
    std::string got = outcome(run(src));
    EXPECT_TRUE(contains(got, "longer than the script's limit")) << src << ": " << got;
  }
  // The length check must leave the standard behaviour of these methods intact: a non-string
  // receiver is converted (12 repeated twice is "1212"), a Symbol count throws a TypeError the
  // script can catch, join accepts array-like objects, and the function keeps its name and length
  // properties.
  struct Case {
    const char* src;
    const char* want;
  } allowed[] = {
      {"'ab'.repeat(3)", R"(ok: "ababab")"},
      {"'5'.padStart(3, '0') + '5'.padEnd(3, '-')", R"(ok: "0055--")"},
      {"[1, 2, 3].join('-') + [4, 5].join()", R"(ok: "1-2-34,5")"},
      {"'x'.repeat(1 << 20).length", "ok: 1048576"},
      {"String.prototype.repeat.call(12, 2)", R"(ok: "1212")"},
      {"'ab'.repeat('2') + 'c'.padStart('3', '-')", R"(ok: "abab--c")"},
      {"try { 'a'.repeat(Symbol()); } catch (e) { e.constructor.name }", R"(ok: "TypeError")"},
      {"Array.prototype.join.call({length: 2, 0: 'a', 1: 'b'}, '+')", R"(ok: "a+b")"},
      {"typeof ''.repeat + ''.repeat.name + ''.repeat.length", R"(ok: "functionrepeat1")"},
  };
  for (const auto& c : allowed) EXPECT_EQ(outcome(run(c.src)), c.want) << c.src;
}

TEST(ScriptTest, TheMemoryCapCountsWhatTheCallHolds) {
  scripting::Limits small;
  small.heap_bytes = size_t{32} << 20;
  // All of these must hit the memory cap before the default deadline, or the text would differ. In
  // the last one the array's slots share one string, so it stays small until join tries to build
  // 1048576 * 1000 characters in a single call.
  const char* hogs[] = {
      // Flat texts: a concatenation alone holds only its parts.
      "var s = 'x'.repeat(100000), a = []; while (true) a.push((s + a.length).toUpperCase());",
      "var m = new Map(); for (var i = 0; ; i++) m.set(i, i);",
      "var a = []; while (true) a.push(new Uint8Array(1 << 20).fill(1));",
      "var a = []; while (true) a.push({v: a.length});",
      // One array that grows: the engine starts no collection for it.
      "var a = []; for (var i = 0; ; i++) a[i] = i;",
      // One operation's working buffer, which the engine does not report.
      "new Array(1 << 20).fill('x'.repeat(1000)).join('').length",
  };
  for (const char* src : hogs) {
    EXPECT_EQ(outcome(run(src, {}, small)), "the script exceeded its memory limit (out of memory)")
        << src;
  }

  // Another thread taking 200 MiB meanwhile is not the script's memory.
  std::atomic<bool> taken{false}, done{false};
  std::thread other([&] {
    constexpr size_t kBytes = size_t{200} << 20;
    std::unique_ptr<char[]> block(new char[kBytes]);
    // Writing to the block makes the system back it with real pages; memory merely reserved would
    // not show up in the process's resident size and would prove little.
    std::memset(block.get(), 1, kBytes);
    taken = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Spins for 300 ms while the other thread holds its block, which leaves time for a limit that
  // measured the whole process to trip at 32 MiB.
  auto idle = run("var t = Date.now(); while (Date.now() - t < 300) {} 'idle'", {}, small);
  // Has to come before the join, since the other thread sleeps in a loop until it sees this flag.
  done = true;
  other.join();
  EXPECT_EQ(outcome(idle), R"(ok: "idle")");
}

TEST(ScriptTest, ScriptsWithinTheirDeadlineRunAsWithoutLimits) {
  // A long backtracking match that ends well within the deadline.
  EXPECT_EQ(outcome(run("/(a+)+$/.test('a'.repeat(22) + 'b')")), "ok: false");
  // One that does not end: stopped for its time, whatever the matcher makes of it.
  scripting::Limits quick;
  // Each further 'a' roughly doubles the backtracking, so going from 22 to 40 letters multiplies
  // the work by about 2^18, or 262144: from a brief match to one that cannot finish in 200 ms.
  quick.deadline = std::chrono::milliseconds(200);
  EXPECT_EQ(outcome(run("/(a+)+$/.test('a'.repeat(40) + 'b')", {}, quick)),
            "the script ran past its time limit");
  // Nor can a script catch its interruption and go on.
  EXPECT_EQ(
      outcome(run("while (true) { try { /(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) {} }", {},
                  quick)),
      "the script ran past its time limit");
}

// Runs `body` on a thread of its own with a stack of `stack_bytes`.
void on_small_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A failed ASSERT returns from this helper alone, not from the calling test; the caller then
  // finds its strings still empty and fails on its own expectations.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // the body travels through the void* argument. It is passed by address, which is sound because
  // the join below keeps this function from returning while the thread runs.
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(ScriptTest, DeepRecursionEndsInAnErrorWhateverTheCallersStack) {
  const char* recurse = "function f(n) { return n ? f(n - 1) + 1 : 0; } f(n)";
  std::string deep, shallow, nested;
  // The caller gets 512 KiB. ScriptThreads runs a body on one of its own threads, with the stack
  // size from its options, so 10000 levels must still succeed here. Ten million calls, and a
  // million open brackets in the parser, must end as script errors and not overflow a native
  // stack.
  on_small_stack(size_t{512} << 10, [&] {
    deep = outcome(run(recurse, {{"n", 10000000}}));
    shallow = outcome(run(recurse, {{"n", 10000}}));
    nested = outcome(run("eval('['.repeat(1000000))"));
  });
  EXPECT_TRUE(contains(deep, "too much recursion")) << deep;
  EXPECT_EQ(shallow, "ok: 10000");
  EXPECT_TRUE(contains(nested, "too much recursion")) << nested;
}

TEST(ScriptTest, ACallThatFindsNoFreeScriptThreadFailsAtItsDeadline) {
  // More endless scripts than there are script threads keep them all busy for a second.
  scripting::Limits busy;
  busy.deadline = std::chrono::milliseconds(1000);
  std::vector<std::thread> loops;
  // Loops that find no free thread wait in the queue and may themselves fail as busy, so their
  // results are dropped.
  for (int i = 0; i < 6; ++i) loops.emplace_back([&] { (void)run("while (true) {}", {}, busy); });
  // Gives the loops time to occupy the threads. The probe then gives up at about 350 ms, well
  // before the loops end at 1000 ms, so no thread should come free for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  scripting::Limits quick;
  quick.deadline = std::chrono::milliseconds(100);
  auto waited = run("1", {}, quick);
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
  // is still joinable ends the process.
  for (auto& t : loops) t.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().has_kind(scripting::kBusy));
  EXPECT_EQ(waited.error().message(), "the script waited for a script thread past its time limit");
  EXPECT_EQ(outcome(run("2")), "ok: 2");
}

// Whether the engine's library is mapped into this process.
bool engine_loaded() {
  // Linux lists each mapped file here with its path. If the file cannot be read the text stays
  // empty and the answer is false.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libmozjs") != std::string::npos;
}

TEST(ScriptTest, TheEngineIsLoadedByTheFirstCall) {
  // Each case runs in a process of its own under ctest; run with others, an earlier case
  // may have loaded the engine already.
  if (engine_loaded()) GTEST_SKIP() << "an earlier case in this process loaded the engine";
  // The check before and after this call shows that the test binary does not pull the engine in at
  // start-up; if it were linked directly, the case would be skipped on each run.
  EXPECT_EQ(outcome(run("6*7")), "ok: 42");
  EXPECT_TRUE(engine_loaded());
}

TEST(ScriptTest, AModuleThatCannotBeLoadedAnswersAnInitFailure) {
  // Calls the loader directly, because run_script passes a fixed module name and could not reach
  // this path.
  auto missing = scripting::detail::load_script_module("no-such-module");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().has_kind(scripting::kInitRuntime));
  EXPECT_EQ(missing.error().message(), "load script module failed");
  // one_line appends the cause to the message, so this also pins how a module's name becomes its
  // file name: "no-such-module" is looked for as note-app-no-such-module.so.
  EXPECT_EQ(missing.error().one_line(),
            "load script module failed: note-app-no-such-module.so not found");
  // The failure is kept, and answered the same way again.
  auto again = scripting::detail::load_script_module("no-such-module");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().one_line(), missing.error().one_line());
}

}  // namespace
