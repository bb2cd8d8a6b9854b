#pragma once
// The interface between the server and its fetch module (fetch_curl.cpp, built as
// note-app-fetch.so beside the note-app binary): one C symbol that hands out the table
// of the module's functions. Both sides are built together from this tree, so the table
// may carry C++ types; its version guards against a module left over from another build.
//
// The module calls none of our code, only the C++ library and libcurl: any binary may
// load it.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "kit/fetch.hpp"

namespace tpls::fetch {

inline constexpr int kFetchModuleVersion = 1;
// The module's name (base/module.hpp: its file and entry follow from it).
inline constexpr std::string_view kFetchModuleName = "fetch";

struct FetchModule {
  int version;
  // `get` of fetch.hpp; nothing when no transfer could be attempted (the client could
  // not be set up).
  std::optional<Outcome> (*get)(const std::string& url, const Limits& limits, const Sink& sink);
};

// The table of the module `name`, or "load fetch module failed" over the loader's
// error. `get` loads kFetchModuleName.
base::Result<const FetchModule*> load_module(std::string_view name);

}  // namespace tpls::fetch
