#pragma once
// The settings of the template service, published once at start-up and read without
// locks by the template functions; the 404 page renderer (error_page.hpp) is made over
// the published settings.

#include <memory>
#include <optional>
#include <string>

#include "template-engine/context.hpp"
#include "tpls/vellet/shared_vellet.hpp"

namespace tpls::setup {

struct SetupConf {
  // The base context of pages the server renders itself ("app").
  std::optional<::vellet::context::Context> tpl_context;
  // The URL prefix of template assets (configuration key `assets_prefix`).
  std::string assets_prefix;
  // The shared site template set; a copy of the page-template slot's handle, so a
  // reload is seen through it.
  std::shared_ptr<vellet::SharedVellet> shared_tpls;

  // Publishes `conf`, replacing earlier settings with one atomic swap; returns the
  // published settings.
  static std::shared_ptr<const SetupConf> register_conf(SetupConf conf);
  // The published settings, or nullptr before the first registration.
  static std::shared_ptr<const SetupConf> shared();
};

}  // namespace tpls::setup
