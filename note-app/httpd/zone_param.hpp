#pragma once
// The zone id of the zone-scoped routes, from the ":zone_id" segment of the path.

#include <string>

#include "kit/validate.hpp"

namespace roro_vor::httpd {

struct ZoneIdPathParam {
  std::string zone_id;

  static const tpls::validate::Schema<ZoneIdPathParam>& schema() {
    static const auto s = tpls::validate::Schema<ZoneIdPathParam>().field(
        "zone_id", &ZoneIdPathParam::zone_id, tpls::validate::id());
    return s;
  }
};

}  // namespace roro_vor::httpd
