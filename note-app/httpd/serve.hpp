#pragma once
#include "base/error.hpp"

namespace roro_vor::httpd::serve {

// Builds the configuration, prepares every service, binds the listen address and
// serves until a shutdown signal ends the process. Returns only on a start-up failure
// (or, when serving ends normally, success).
base::Status serve();

}  // namespace roro_vor::httpd::serve
