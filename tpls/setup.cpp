/*
 * Both functions use the same `base::Published<SetupConf>`, so `shared` returns what
 * `register_conf` last published.
 */
#include "tpls/setup.hpp"

#include "base/slot.hpp"

namespace tpls::setup {

std::shared_ptr<const SetupConf> SetupConf::register_conf(SetupConf conf) {
  return base::Published<SetupConf>::publish(std::move(conf));
}

std::shared_ptr<const SetupConf> SetupConf::shared() {
  return base::Published<SetupConf>::shared();
}

}  // namespace tpls::setup
