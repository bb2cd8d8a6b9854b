#include "user/setup.hpp"

#include <cstdio>
#include <cstdlib>

namespace user::setup {
namespace {

base::Slot<SetupConf>& shared_settings() {
  static base::Slot<SetupConf> slot;
  return slot;
}

}  // namespace

void SetupConf::register_conf(SetupConf conf) {
  shared_settings().store(std::make_shared<const SetupConf>(std::move(conf)));
}

const SetupConf& CONFIG() {
  static const SetupConf copy = [] {
    auto published = shared_settings().load();
    if (!published) {
      std::fputs("not config app_secret\n", stderr);
      std::abort();
    }
    return *published;
  }();
  return copy;
}

}  // namespace user::setup
