// The two functions that bring outside data into a page: `ds` reads a data file of the
// template folder or a URL, `script` runs a short script. Until they are built they
// answer with an error, so a template that calls one fails visibly instead of printing
// nothing.
#include "tpls/vellet/functions.hpp"

namespace tpls::vellet {

::vellet::errors::Result<::vellet::Value> FuncDataSource::call(const Arguments&) const {
  return ::vellet::errors::Error::msg("not yet: data sources are not supported");
}

::vellet::errors::Result<::vellet::Value> FuncScript::call(const Arguments&) const {
  return ::vellet::errors::Error::msg("not yet: scripts are not supported");
}

}  // namespace tpls::vellet
