/*
 * Checks how limits are read from text, from a lookup and from the environment, and how a
 * descriptor count turns into a connection count. Tables pair an input with its exact result, and
 * a mismatch prints the input.
 */
#include "web/limits.hpp"

#include <gtest/gtest.h>

#include <map>

namespace web {
namespace {

using std::chrono::milliseconds;

TEST(ParseSeconds, TakesPlainDecimalSecondsWithinRange) {
  struct {
    std::string text;
    // Empty marks a text that must be refused. "1.0004" rounds to 1000 ms, while "0.0004" lies
    // below the smallest accepted value and is refused instead of becoming 0.
    std::optional<int64_t> ms;
  } cases[] = {
      {"30", 30000},
      {"0.5", 500},
      {"0.001", 1},
      {"1.0004", 1000},
      {"86400", 86400000},
      {"007", 7000},
      {"0", std::nullopt},
      {"0.0004", std::nullopt},
      {"86400.1", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1s", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_seconds(c.text);
    // Stops the test unless both sides agree on having a value, so `*c.ms` below is read only when
    // it holds one.
    ASSERT_EQ(got.has_value(), c.ms.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->count(), *c.ms) << c.text;
    }
  }
}

TEST(ConnectionLimits, ReadsEachKeyAndNamesTheOneItRefuses) {
  std::map<std::string, std::string, std::less<>> values = {
      {"http_head_timeout", "1.5"},
      {"http_body_timeout", "2"},
      {"http_idle_timeout", "0.25"},
      {"http_max_connections", "300"},
  };
  // Holds `values` by reference, so the loop further down can change one entry and reuse this same
  // lookup.
  auto lookup = [&](std::string_view key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto limits = ConnectionLimits::from_lookup(lookup);
  ASSERT_TRUE(limits.ok()) << limits.error().one_line();
  EXPECT_EQ(limits->head_timeout, milliseconds(1500));
  EXPECT_EQ(limits->body_timeout, milliseconds(2000));
  EXPECT_EQ(limits->idle_timeout, milliseconds(250));
  EXPECT_EQ(limits->max_connections, 300u);

  auto defaults = ConnectionLimits::from_lookup([](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->head_timeout, ConnectionLimits().head_timeout);
  EXPECT_EQ(defaults->max_connections, 0u);

  struct {
    std::string key, value, message;
  } refused[] = {
      {"http_body_timeout", "soon",
       "invalid http_body_timeout: \"soon\" is no number of seconds from 0.001 to 86400"},
      {"http_idle_timeout", "0",
       "invalid http_idle_timeout: \"0\" is no number of seconds from "
       "0.001 to 86400"},
      {"http_max_connections", "0",
       "invalid http_max_connections: \"0\" is no whole number from 1 to 1048576"},
      {"http_max_connections", "1.5",
       "invalid http_max_connections: \"1.5\" is no whole number from 1 to 1048576"},
      {"http_max_connections", "1048577",
       "invalid http_max_connections: \"1048577\" is no whole number from 1 to 1048576"},
  };
  for (const auto& r : refused) {
    // Put back at the end of the round so that one bad value stands alone; otherwise a later round
    // could report the key of an earlier one.
    auto saved = values[r.key];
    values[r.key] = r.value;
    auto got = ConnectionLimits::from_lookup(lookup);
    ASSERT_FALSE(got.ok()) << r.key << "=" << r.value;
    EXPECT_EQ(got.error().one_line(), r.message);
    values[r.key] = saved;
  }
}

TEST(ConnectionLimits, EnvironmentNamesCompareWithoutCase) {
  ::setenv("KIVORA_Http_Idle_Timeout", "3", 1);
  // Read while the variable is set but checked only after it is removed: a failing ASSERT leaves
  // the test at once and would keep the variable for later tests.
  auto limits = ConnectionLimits::from_environment();
  ::unsetenv("KIVORA_Http_Idle_Timeout");
  ASSERT_TRUE(limits.ok()) << limits.error().one_line();
  EXPECT_EQ(limits->idle_timeout, milliseconds(3000));
}

TEST(ConnectionsForOpenFiles, LeavesRoomForTheServersOwnDescriptors) {
  struct {
    uint64_t open_files;
    size_t connections;
  } cases[] = {
      {1024, 896}, {20000, 17500}, {100, 36}, {10, 16}, {UINT64_MAX, 1u << 20},
  };
  // 1024 keeps back 128 and 20000 keeps back 2500, an eighth each; 100 keeps back 64. The count
  // for 10 is 16, and the largest input ends at `kMaxConnectionsCeiling`.
  for (const auto& c : cases) {
    EXPECT_EQ(connections_for_open_files(c.open_files), c.connections) << c.open_files;
  }
}

}  // namespace
}  // namespace web
