#pragma once
// The typed configuration record and the process-wide values built from it.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/slot.hpp"
#include "note-app/env/conf.hpp"

namespace roro_vor {

struct Configs {
  std::string app_secret;
  std::string database_url;
  std::string assets_prefix;
  std::string listen;
  std::string document_dir;
  std::string support_dir;
};

// Where the defaults are computed from; `from_process` reads HOME and the user database.
struct DefaultsSource {
  std::string home;  // "" when no home folder can be determined
  static DefaultsSource from_process();
};

// Converts the store into `Configs`, taking every member the store does not supply from
// the defaults (computed always; they create the default document directory).
base::Result<Configs> build_configs(const env::ConfStore& store, const DefaultsSource& source);

// The record of this process, built on first use from `CONF`.
const base::Result<Configs>& CONFIG();

// The parsed listen address, stored by the server before it binds; "" until then.
base::Slot<std::string>& LISTENIN_ADDR();
// The current text of LISTENIN_ADDR ("" while nothing was stored).
std::string listenin_addr();

}  // namespace roro_vor
