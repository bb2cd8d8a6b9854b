/*
 * Checks a table of address strings against the socket address parser, covering both acceptance
 * and the text an accepted address prints back.
 */
#include "web/server.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(SocketAddr, ParsesIpv4AndBracketedIpv6Only) {
  struct {
    std::string text;
    // Empty means the text must be rejected; otherwise this is the normalized form, so
    // "[0:0:0:0:0:0:0:1]:80" must come back as "[::1]:80".
    std::optional<std::string> canonical;
  } cases[] = {
      {"127.0.0.1:9080", "127.0.0.1:9080"}, {"0.0.0.0:9080", "0.0.0.0:9080"},
      {"127.0.0.1:0", "127.0.0.1:0"},       {"[::1]:9080", "[::1]:9080"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"}, {"[::]:65535", "[::]:65535"},
      {"localhost:9080", std::nullopt},     {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},         {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},      {"127.0.0.1: 80", std::nullopt},
      {"127.0.0.01:80", std::nullopt},      {"1.2.3:80", std::nullopt},
      {"::1:9080", std::nullopt},           {"[::1]", std::nullopt},
      {"[127.0.0.1]:80", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto addr = parse_socket_addr(c.text);
    // ASSERT ends the test on a mismatch, because the success branch dereferences canonical, which
    // is empty for rejected rows.
    ASSERT_EQ(addr.ok(), c.canonical.has_value()) << c.text;
    if (addr.ok()) {
      EXPECT_EQ(addr->text(), *c.canonical) << c.text;
    } else {
      // Each rejected row expects the same message, whether the port is 65536 or the host is a
      // name.
      EXPECT_EQ(addr.error().one_line(), "invalid socket address syntax");
    }
  }
}

}  // namespace
}  // namespace web
