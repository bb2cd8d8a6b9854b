// The command line of the real binary: subcommands, exit statuses, configuration
// loading before anything else, .env and the log filter.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;

namespace {

TEST(CliTest, PingPrintsPong) {
  AppProcess app;
  auto r = app.run({"ping"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "PONG\n");
}

TEST(CliTest, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool output_on_stdout;
    const char* contains;
  } cases[] = {
      {{}, 2, false, "note-app 0.1"},
      {{"--version"}, 0, true, "note-app 0.1\n"},
      {{"-V"}, 0, true, "note-app 0.1\n"},
      {{"--help"}, 0, true, "ping"},
      {{"help"}, 0, true, "httpd"},
      {{"bogus"}, 2, false, "bogus"},
      {{"--bogus"}, 2, false, "bogus"},
      {{"ping", "extra"}, 2, false, "extra"},
  };
  for (const auto& c : cases) {
    AppProcess app;
    auto r = app.run(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << label;
    const std::string& stream = c.output_on_stdout ? r.out : r.err;
    EXPECT_NE(stream.find(c.contains), std::string::npos) << label << ": " << stream;
    if (c.output_on_stdout) {
      EXPECT_TRUE(r.err.empty()) << label;
    }
  }
}

TEST(CliTest, UsageLineNamesTheProgramByItsFileName) {
  const std::string main_usage = "note-app 0.1\n\nUsage: renamed-notes [OPTIONS] [SUBCOMMAND]";
  struct Case {
    std::vector<std::string> args;
    bool on_stdout;
    std::string text;
  } cases[] = {
      {{"--help"}, true, main_usage},
      {{"bogus"}, false, main_usage},
      {{"help", "httpd"}, true, "Usage: renamed-notes httpd"},
  };
  for (const auto& c : cases) {
    AppProcess app;
    app.set_argv0("/opt/some where/bin/renamed-notes");
    auto r = app.run(c.args);
    const std::string& stream = c.on_stdout ? r.out : r.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << c.args[0] << ": " << stream;
  }
}

// `note-app httpd | head -1`: once the reader of standard output is gone, log lines are
// lost but requests are still answered and the server still stops cleanly.
TEST(CliTest, ServerOutlivesTheReaderOfItsStandardOutput) {
  AppProcess app;
  int out = app.pipe_stdout();
  // The fixture reads the pipe up to the address line, as `head` reads its lines.
  ASSERT_TRUE(app.start_httpd()) << app.server_err();
  EXPECT_NE(app.server_out().find("listening on"), std::string::npos) << app.server_out();
  ::close(out);
  for (int i = 0; i < 3; ++i) {
    // A sign-in logs its statement and its failure: each is a write to the closed pipe.
    auto r = kiv_test::http({"POST",
                             app.base_url() + "/api/user/login",
                             {"Content-Type: application/json"},
                             R"({"account":"nobody","password":"secret"})",
                             false});
    EXPECT_EQ(r.body, R"({"code":"E500","message":"用户不存在"})");
  }
  auto stopped = app.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

TEST(CliTest, BrokenConfigurationStopsEveryCommandWith101) {
  for (std::vector<std::string> args : {std::vector<std::string>{"ping"}, {"--help"}}) {
    AppProcess app;
    app.write_conf("x.toml", "listen = [\n");
    auto r = app.run(args);
    EXPECT_EQ(r.exit_code, 101) << args[0];
    EXPECT_NE(r.err.find("load config error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x.toml"), std::string::npos) << r.err;
  }
}

// Files a reader cannot hold end the start with a clear error, never a crash or a hang.
TEST(CliTest, HostileConfigurationFilesStopTheStartWith101) {
  std::string deep_keys;
  for (int i = 0; i < 100000; ++i) deep_keys += "a.";
  deep_keys += "b = 1\n";
  std::string laughs = "a0: &a0 [lol]\n";
  for (int level = 1; level <= 9; ++level) {
    std::string prev = "*a" + std::to_string(level - 1);
    laughs += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + prev;
    for (int i = 1; i < 10; ++i) laughs += ", " + prev;
    laughs += "]\n";
  }
  struct Case {
    const char* file;
    std::string text;
    const char* reason;
  } cases[] = {
      {"big.json", R"({"x": 1e400})", "number out of range"},
      {"cycle.yaml", "a: &a [*a]\n", "an alias refers to a node that contains it"},
      {"laughs.yml", laughs, "aliases expand the document"},
      {"deep.toml", deep_keys, "nesting deeper than 128 levels"},
      {"deep.json5", std::string(100000, '['), "nesting deeper than 128 levels"},
      {"escape.ron", R"((x: "\u{100000041}"))", "invalid escape sequence"},
  };
  for (const auto& c : cases) {
    AppProcess app;
    app.write_conf(c.file, c.text);
    auto r = app.run({"ping"});
    EXPECT_EQ(r.exit_code, 101) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("load config error"), std::string::npos) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << ": " << r.err;
  }
}

TEST(CliTest, DotenvInAParentFolderSuppliesUnsetVariablesOnly) {
  AppProcess app;
  fs::create_directories(app.home() / "work/sub");
  // The .env names a configuration folder holding a broken file: seeing exit 101
  // proves the .env was read before the configuration.
  fs::create_directories(app.home() / "broken-conf");
  std::ofstream(app.home() / "broken-conf/x.json") << "{";
  std::ofstream(app.home() / "work/.env")
      << "KIVORA_CONF_DIR=" << (app.home() / "broken-conf").string() << "\n";
  app.unset_env("KIVORA_CONF_DIR");
  app.set_cwd(app.home() / "work/sub");
  auto r = app.run({"ping"});
  EXPECT_EQ(r.exit_code, 101) << r.err;

  // A variable that is already set keeps its value.
  AppProcess kept;
  fs::create_directories(kept.home() / "bad");
  std::ofstream(kept.home() / "bad/x.json") << "{";
  std::ofstream(kept.home() / ".env") << "KIVORA_CONF_DIR=" << (kept.home() / "bad").string()
                                      << "\n";
  auto ok = kept.run({"ping"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

TEST(CliTest, BadLogDirectiveIsReportedAndTheRestApply) {
  AppProcess app;
  app.set_env("KIVORA_LOG", "warn,roro_vor=loud,roro_vor=trace");
  auto r = app.run({"ping"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("roro_vor=loud"), std::string::npos) << r.err;
}

}  // namespace
