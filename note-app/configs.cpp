/*
 * Builds the server's settings from the configuration store and fills the gaps with defaults
 * derived from a home directory. `build_configs` reads the given keys first and computes defaults
 * afterwards, so an unreadable value fails before any folder is prepared. `CONFIG` does this once
 * for the process and keeps the outcome, while the listen address slot is separate state that
 * starts as an empty string.
 */
#include "note-app/configs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "logging/log.hpp"

namespace roro_vor {
namespace {

constexpr std::string_view kTarget = "roro_vor";
constexpr std::string_view kSecretAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Returns an empty string on any failure, which `compute_defaults` turns into an error.
std::string user_db_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` gives -1 when the system names no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry is reported as return value 0 with `found` null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return "";
  }
  // `pw_dir` points into `buf`; the returned string copies it before the buffer goes away.
  return found->pw_dir;
}

base::Result<Configs> compute_defaults(const DefaultsSource& source) {
  if (source.home.empty()) return base::Error("detect user dir failed");
  std::string documents = source.home + "/Documents";
  // The paths are dumped as JSON for the log below, and `dump()` throws on invalid UTF-8.
  if (!base::valid_utf8(documents)) return base::Error("dectect user document dir failed");
  Configs d;
  d.app_secret = base::utils::rand_from(kSecretAlphabet, 64);
  d.listen = "127.0.0.1:9080";
  d.document_dir = documents + "/kivora";
  d.support_dir = documents + "/kivora/support";
  d.database_url = "sqlite://" + d.document_dir + "/kivora-note.db?mode=rwc&cache=shared";
  auto ready = base::utils::ensure_file_path_ready(d.support_dir);
  if (!ready.ok()) return std::move(ready).error();
  // `app_secret` is left out on purpose: this object goes to the log.
  nlohmann::ordered_json shown;
  shown["database_url"] = d.database_url;
  shown["assets_prefix"] = d.assets_prefix;
  shown["listen"] = d.listen;
  shown["document_dir"] = d.document_dir;
  shown["support_dir"] = d.support_dir;
  KIV_INFO(kTarget, "use default configs: {}", shown.dump());
  return d;
}

}  // namespace

DefaultsSource DefaultsSource::from_process() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return DefaultsSource{home};
  return DefaultsSource{user_db_home()};
}

base::Result<Configs> build_configs(const env::ConfStore& store, const DefaultsSource& source) {
  struct Member {
    const char* key;
    std::string Configs::*field;
  };
  static constexpr Member kMembers[] = {
      {"app_secret", &Configs::app_secret},       {"database_url", &Configs::database_url},
      {"assets_prefix", &Configs::assets_prefix}, {"listen", &Configs::listen},
      {"document_dir", &Configs::document_dir},   {"support_dir", &Configs::support_dir},
  };
  Configs configured;
  bool given[std::size(kMembers)] = {};
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    auto it = store.tree().find(kMembers[i].key);
    // A null value counts as not set and takes the default.
    if (it == store.tree().end() || it->is_null()) continue;
    auto text = env::value_text(*it);
    if (!text.ok()) {
      return base::Error("parse config failed: " + text.error().one_line() + " for key `" +
                         kMembers[i].key + "`");
    }
    configured.*kMembers[i].field = std::move(text).value();
    given[i] = true;
  }
  // Runs even when every key was given, so an empty home fails the build regardless.
  Configs defaults = KIV_TRY(compute_defaults(source));
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    // Tests the flag, not the text, so a setting given as empty text is not overwritten.
    if (!given[i]) configured.*kMembers[i].field = std::move(defaults.*kMembers[i].field);
  }
  return configured;
}

const base::Result<Configs>& CONFIG() {
  // Initialized once, even under concurrent first calls; an error is kept as well and not retried.
  static const base::Result<Configs> config = []() -> base::Result<Configs> {
    const auto& store = CONF();
    if (!store.ok()) return store.error();
    return build_configs(*store, DefaultsSource::from_process());
  }();
  return config;
}

base::Slot<std::string>& LISTENIN_ADDR() {
  static base::Slot<std::string> slot(std::make_shared<const std::string>());
  return slot;
}

std::string listenin_addr() {
  auto v = LISTENIN_ADDR().load();
  return v ? *v : std::string();
}

}  // namespace roro_vor
