#pragma once
// Template-engine errors as the system's error value.

#include "base/error.hpp"
#include "template-engine/errors.hpp"

namespace tpls::vellet {

// The engine error's text over the texts of its chain of sources, outermost first, so
// the one-line form reads "Failed to render 'x': Variable `y` not found ...".
base::Error from_engine_error(const ::vellet::errors::Error& error);

}  // namespace tpls::vellet
