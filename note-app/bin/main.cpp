// note-app: the Kivora Note server's command line.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "logging/log.hpp"
#include "note-app/env/conf.hpp"
#include "note-app/env/dotenv.hpp"
#include "note-app/httpd/serve.hpp"

namespace kivora_note {
namespace {

constexpr const char* kName = "note-app";
constexpr const char* kVersion = "0.1";
constexpr const char* kDefaultLog = "info,roro_vor=debug";
constexpr int kUsageError = 2;
constexpr int kStartFailure = 101;

int fail_start(const base::Error& error) {
  std::fprintf(stderr, "Error: %s\n", error.report().c_str());
  return kStartFailure;
}

void install_logging() {
  const auto& store = roro_vor::CONF();
  std::string filter_text = store->get_string_or("log", kDefaultLog);
  std::vector<std::string> bad;
  logging::Filter filter = logging::Filter::parse(filter_text, &bad);
  for (const auto& b : bad) std::fprintf(stderr, "ignoring %s\n", b.c_str());
  logging::install(std::move(filter));
}

// The name the usage line shows: the file name the program was started by.
std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return kName;
  std::string name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? std::string(kName) : name;
}

// Taken before parsing: afterwards the library describes the chosen subcommand.
std::string help_text(const CLI::App& app) {
  return std::string(kName) + " " + kVersion + "\n\n" + app.help();
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a pipe or socket whose reader went away (`note-app httpd | head`, a log
  // shipper restarting, a client gone) must fail that write, not end the process with
  // every request in flight.
  std::signal(SIGPIPE, SIG_IGN);
  roro_vor::env::dotenv::load();
  // The store is built before logging exists; its records are dropped.
  const auto& store = roro_vor::CONF();
  if (!store.ok()) return fail_start(store.error());
  install_logging();

  CLI::App app{"", program_name(argc, argv)};
  app.set_help_flag("-h,--help", "Print help information");
  app.set_version_flag("-V,--version", std::string(kName) + " " + kVersion,
                       "Print version information");
  CLI::App* ping = app.add_subcommand("ping", "");
  CLI::App* httpd = app.add_subcommand("httpd", "");
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> help_topics;
  help->add_option("subcommand", help_topics);
  app.require_subcommand(0, 1);
  const std::string main_help = help_text(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(main_help.c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n\n%s", e.what(), main_help.c_str());
    return kUsageError;
  }

  if (*ping) {
    std::fputs("PONG\n", stdout);
    return 0;
  }
  if (*help) {
    for (const auto& topic : help_topics) {
      CLI::App* sub = nullptr;
      try {
        sub = app.get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
        std::fprintf(stderr, "error: unrecognized subcommand '%s'\n", topic.c_str());
        return kUsageError;
      }
      std::fputs(sub->help(app.get_name()).c_str(), stdout);
      return 0;
    }
    std::fputs(main_help.c_str(), stdout);
    return 0;
  }
  if (*httpd) {
    auto served = roro_vor::httpd::serve::serve();
    if (!served.ok()) return fail_start(served.error());
    return 0;
  }
  std::fputs(main_help.c_str(), stderr);
  return kUsageError;
}

}  // namespace kivora_note

int main(int argc, char** argv) { return kivora_note::main(argc, argv); }
