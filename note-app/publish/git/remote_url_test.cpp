#include "note-app/publish/git/remote_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using roro_vor::publish::git::parse_ssh_remote;
using roro_vor::publish::git::SshRemote;

TEST(SshRemoteTest, ReadsSshUrlsAndScpLikeRemotes) {
  struct Case {
    const char* remote;
    std::optional<std::string> user;
    std::string host;
    int port;
    std::string path;
  };
  for (const Case& c : {
           Case{"ssh://git@example.org/site.git", "git", "example.org", 22, "/site.git"},
           Case{"SSH://git@example.org:2222/srv/site.git", "git", "example.org", 2222,
                "/srv/site.git"},
           Case{"ssh://example.org/site.git", std::nullopt, "example.org", 22, "/site.git"},
           Case{"ssh://git@[::1]:2200/r", "git", "::1", 2200, "/r"},
           Case{"ssh://git@host/~/site.git", "git", "host", 22, "~/site.git"},
           Case{"git@example.org:me/site.git", "git", "example.org", 22, "me/site.git"},
           Case{"deploy@10.0.0.1:/srv/site.git", "deploy", "10.0.0.1", 22, "/srv/site.git"},
       }) {
    auto r = parse_ssh_remote(c.remote);
    ASSERT_TRUE(r.ok()) << c.remote << ": " << r.error().one_line();
    EXPECT_EQ(r->user, c.user) << c.remote;
    EXPECT_EQ(r->host, c.host) << c.remote;
    EXPECT_EQ(r->port, c.port) << c.remote;
    EXPECT_EQ(r->path, c.path) << c.remote;
  }
}

TEST(SshRemoteTest, RefusesEverythingElseWithoutQuotingIt) {
  for (const std::string& remote :
       std::vector<std::string>{"",
                                "/srv/site.git",
                                "./site.git",
                                "../site.git",
                                "site.git",
                                "file:///srv/site.git",
                                "FILE:///srv/x",
                                "git://example.org/site.git",
                                "https://example.org/site.git",
                                "ext::sh -c touch% /tmp/pwned",
                                "host:site.git",
                                "@host:site.git",
                                "ssh://user:hunter2@example.org/site.git",
                                "me:hunter2@example.org:site.git",
                                "ssh://git@example.org",
                                "ssh://git@example.org/",
                                "ssh://git@/site.git",
                                "ssh://git@example.org:0/x",
                                "ssh://git@example.org:65536/x",
                                "ssh://git@example.org:22x/x",
                                "ssh://git@-oProxyCommand=x/y",
                                "git@host:",
                                "git@host name:x",
                                "git@host:x\ny",
                                "git@host:a b",
                                "git@ho$t:x",
                                "/srv/a:b",
                                std::string("git@host:x\0y", 12),
                                std::string(2100, 'a') + "@h:x"}) {
    auto r = parse_ssh_remote(remote);
    ASSERT_FALSE(r.ok()) << remote;
    EXPECT_TRUE(r.error().message().starts_with("git repos must be an ssh remote")) << remote;
    EXPECT_EQ(r.error().one_line().find("hunter2"), std::string::npos);
  }
}

}  // namespace
