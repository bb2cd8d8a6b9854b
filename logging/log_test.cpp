/*
 * Checks the directive filter, the exact layout of a line, and the path from the macros to the
 * sink. The filter and layout tests work on values they build themselves. The last test changes
 * process-wide state, the installed filter and the sink, and therefore depends on what ran before
 * it in the same process.
 */
#include "logging/log.hpp"

#include <gtest/gtest.h>

using logging::Filter;
using logging::Level;

TEST(FilterTest, Table) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"info,roro_vor=debug", Level::Info, "sqlx::query", true},
      {"info,roro_vor=debug", Level::Debug, "sqlx::query", false},
      {"info,roro_vor=debug", Level::Debug, "roro_vor::httpd::serve", true},
      {"info,roro_vor=debug", Level::Trace, "roro_vor", false},
      {"warn,roro_vor=trace", Level::Info, "tpls::response", false},
      {"warn,roro_vor=trace", Level::Trace, "roro_vor::dir", true},
      // The longest matching target decides, whatever the order of the directives.
      {"roro_vor::dir=error,roro_vor=trace", Level::Info, "roro_vor::dir::path", false},
      {"roro_vor=trace,roro_vor::dir=error", Level::Info, "roro_vor::dir::path", false},
      {"roro_vor=trace,roro_vor::dir=error", Level::Info, "roro_vor::note", true},
      // Prefix match is textual: "roro" covers "roro_vor".
      {"roro=debug", Level::Debug, "roro_vor", true},
      // Without a bare level, other targets pass errors only.
      {"roro_vor=debug", Level::Warn, "tpls", false},
      {"roro_vor=debug", Level::Error, "tpls", true},
      {"off", Level::Error, "x", false},
      {"DEBUG", Level::Debug, "x", true},
  };
  for (const auto& c : cases) {
    Filter f = Filter::parse(c.filter);
    EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
        << c.filter << " / " << static_cast<int>(c.level) << " / " << c.target;
  }
}

TEST(FilterTest, BadDirectivesAreReportedAndSkipped) {
  // Three pieces are bad for different reasons: "loud" is no level, "=info" has an empty target,
  // and "bogus" is a bare word that is no level. With its directive skipped, "roro_vor" falls back
  // to "warn", so Info is refused.
  std::vector<std::string> bad;
  Filter f = Filter::parse("warn,roro_vor=loud,=info,bogus,roro_vor::x=trace", &bad);
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_NE(bad[0].find("roro_vor=loud"), std::string::npos);
  EXPECT_TRUE(f.enabled(Level::Warn, "a"));
  EXPECT_FALSE(f.enabled(Level::Info, "roro_vor"));
  EXPECT_TRUE(f.enabled(Level::Trace, "roro_vor::x::y"));
}

TEST(FormatTest, LineLayout) {
  using namespace std::chrono;
  auto t = sys_days{year{2026} / 1 / 31} + hours{8} + minutes{5} + seconds{9} + microseconds{123456};
  logging::SpanData span{"request", {{"method", "GET"}, {"uri", "/"}}};
  std::string line = logging::format_line(t, Level::Info, {&span}, "roro_vor::httpd", "hello",
                                          {{"status", "200"}});
  EXPECT_EQ(line,
            "\x1b[2m2026-01-31T08:05:09.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[1mrequest\x1b[0m\x1b[1m{\x1b[0mmethod=GET uri=/\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
            "\x1b[2mroro_vor::httpd\x1b[0m\x1b[2m:\x1b[0m hello status=200\n");
  // Without spans or fields their separators vanish too, leaving one space before the target and
  // none after the message.
  std::string plain = logging::format_line(std::nullopt, Level::Error, {}, "t", "m", {});
  EXPECT_EQ(plain,
            "\x1b[2m<unknown time>\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
}

namespace {
// Sink is a plain function pointer and cannot carry state, so capture finds its destination
// through this global.
std::vector<std::string>* g_lines;
void capture(std::string_view line) { g_lines->emplace_back(line); }
}  // namespace

TEST(LoggerTest, RecordsBeforeInstallAreDroppedAndSpansApply) {
  std::vector<std::string> lines;
  g_lines = &lines;
  logging::set_sink_for_test(&capture);
  // Needs a process in which install has not run yet; an earlier filter that allows Info would let
  // this line through and fail the check below.
  KIV_INFO("roro_vor", "before install");
  EXPECT_TRUE(lines.empty());
  logging::install(Filter::parse("info"));
  {
    logging::SpanData span{"request", {}};
    logging::SpanScope scope(span);
    KIV_INFO("roro_vor", "inside {}", 1);
  }
  KIV_DEBUG("roro_vor", "hidden");
  // Must come before the test returns, because g_lines points at a local vector. Later records go
  // to standard output again.
  logging::set_sink_for_test(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("request"), std::string::npos);
  EXPECT_NE(lines[0].find("inside 1"), std::string::npos);
}
