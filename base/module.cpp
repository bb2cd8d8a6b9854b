/*
 * Finds, opens and remembers shared-library modules. A load takes the lock and consults the map;
 * on a first request it tries each candidate place in turn until one yields a table of the right
 * version. The outcome, table or failure text, is stored under the module's name and answers later
 * requests.
 */
#include "base/module.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace base::module {
namespace {

std::vector<std::filesystem::path> places(std::string_view file) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The link target is the executable's real path, so the search does not depend on the working
  // directory.
  if (!ec) found.push_back(exe.parent_path() / file);
#ifdef KIV_MODULE_BUILD_DIR
  found.push_back(std::filesystem::path(KIV_MODULE_BUILD_DIR) / file);
#endif
  return found;
}

struct Loaded {
  const void* table = nullptr;
  std::string failure;
};

Loaded open_module(std::string_view name, int version) {
  const std::string file = "note-app-" + std::string(name) + ".so";
  std::string entry_name = "kiv_" + std::string(name) + "_module";
  // A C symbol cannot hold "-", so "db-server" gives the entry kiv_db_server_module while the file
  // name keeps its dash.
  std::replace(entry_name.begin(), entry_name.end(), '-', '_');
  Loaded out;
  // Stands only if no place has the file; otherwise the last failed attempt replaces it.
  out.failure = file + " not found";
  for (const auto& place : places(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec)) continue;
    // RTLD_NOW: a module that cannot be bound fails here, with the symbol's name, rather
    // than at some later call.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      out.failure = place.string() + ": " + (why ? why : "dlopen failed");
      continue;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, entry_name.c_str()));
    const void* table = entry ? entry() : nullptr;
    // Reads just the leading int, which must be the table's first member, before the table is
    // given out under any fuller type.
    if (table == nullptr || *static_cast<const int*>(table) != version) {
      out.failure = place.string() + ": not a module of this build";
      continue;
    }
    out.table = table;
    out.failure.clear();
    return out;
  }
  return out;
}

}  // namespace

Result<const void*> load(std::string_view name, int version) {
  static std::mutex mu;
  // Never destroyed: a thread may still load a module while the process ends.
  using Modules = std::map<std::string, Loaded, std::less<>>;
  static Modules* loaded = new Modules();
  // Held through the opening too, so two threads cannot both load a module. The mutex is not
  // recursive: a module's initialisers and entry function must not call load().
  std::lock_guard lock(mu);
  auto it = loaded->find(name);
  // The key is the name alone, so the version passed by the first caller is the one checked.
  if (it == loaded->end()) {
    it = loaded->emplace(std::string(name), open_module(name, version)).first;
  }
  if (it->second.table == nullptr) {
    return Error(it->second.failure);
  }
  return it->second.table;
}

}  // namespace base::module
