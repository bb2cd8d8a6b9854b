#include "i18n/setup.hpp"

namespace i18n::setup {
namespace {

base::Slot<SetupConf>& shared_settings() {
  static base::Slot<SetupConf> slot;
  return slot;
}

}  // namespace

void SetupConf::register_conf(SetupConf conf) {
  shared_settings().store(std::make_shared<const SetupConf>(std::move(conf)));
}

std::shared_ptr<const SetupConf> SetupConf::shared() { return shared_settings().load(); }

}  // namespace i18n::setup
