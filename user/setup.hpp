#pragma once
// The account service's settings: the app secret that signs and checks tokens.

#include <memory>
#include <string>

#include "base/slot.hpp"

namespace user::setup {

struct SetupConf {
  std::string app_secret;

  // Publishes the settings (once, at start, before requests are served).
  static void register_conf(SetupConf conf);
};

// A copy of the published settings, taken on first use and kept. Using it before
// anything was published is a fault of the start order: the process stops with
// "not config app_secret".
const SetupConf& CONFIG();

}  // namespace user::setup
