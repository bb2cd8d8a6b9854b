/*
 * Publishes the account settings and hands out one process-wide copy. CONFIG takes it on its first
 * call and keeps it, so a later register_conf does not change what it returns.
 */
#include "user/setup.hpp"

#include <cstdio>
#include <cstdlib>

namespace user::setup {
void SetupConf::register_conf(SetupConf conf) {
  base::Published<SetupConf>::publish(std::move(conf));
}

const SetupConf& CONFIG() {
  static const SetupConf copy = [] {
    auto published = base::Published<SetupConf>::shared();
    // register_conf must run before the first CONFIG call, or the process stops here.
    if (!published) {
      std::fputs("not config app_secret\n", stderr);
      std::abort();
    }
    return *published;
  }();
  return copy;
}

}  // namespace user::setup
