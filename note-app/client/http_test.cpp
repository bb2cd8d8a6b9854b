#include "note-app/client/http.hpp"

#include <gtest/gtest.h>

using roro_vor::client::http::is_local_caller;
using roro_vor::client::http::LocalCaller;

TEST(LocalCallerTest, Table) {
  struct Case {
    const char* peer;
    const char* host;    // nullptr: no header
    const char* origin;  // nullptr: no header
    const char* listen_host;
    bool local;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:9080", nullptr, "127.0.0.1", true},
      {"127.0.0.1", "localhost:9080", "http://localhost:9080", "127.0.0.1", true},
      {"::1", "[::1]:9080", "http://[::1]:9080", "::1", true},
      {"::ffff:127.0.0.1", "127.0.0.1:9080", nullptr, "127.0.0.1", true},
      {"127.0.0.1", "notes.lan:9080", nullptr, "notes.lan", true},
      // Another machine, another site, another host name.
      {"192.168.1.20", "127.0.0.1:9080", nullptr, "0.0.0.0", false},
      {"127.0.0.1", "127.0.0.1:9080", "http://evil.example", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:9080", "http://127.0.0.1:8000", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:9080", "null", "127.0.0.1", false},
      {"127.0.0.1", "evil.example", nullptr, "127.0.0.1", false},
      {"127.0.0.1", nullptr, nullptr, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    LocalCaller caller{c.peer, c.host ? std::optional<std::string_view>(c.host) : std::nullopt,
                       c.origin ? std::optional<std::string_view>(c.origin) : std::nullopt};
    EXPECT_EQ(is_local_caller(caller, c.listen_host), c.local)
        << c.peer << " " << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-");
  }
}
