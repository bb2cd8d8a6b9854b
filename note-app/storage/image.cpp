#include "note-app/storage/image.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "note-app/storage/image_module.hpp"

namespace roro_vor::file_storage::image {

namespace {

// Where the module is looked for: beside the running binary (how the server is
// installed and run), then, in a build with tests, where the build wrote it (for test
// binaries in other folders).
std::vector<std::filesystem::path> module_places() {
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(exe.parent_path() / kImageModuleFile);
#ifdef KIV_IMAGE_MODULE_BUILT
  places.emplace_back(KIV_IMAGE_MODULE_BUILT);
#endif
  return places;
}

// The module, loaded once; it is never unloaded.
base::Result<const ImageModule*> image_module() {
  static std::once_flag once;
  static const ImageModule* module = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    failure = "not found";
    for (const auto& place : module_places()) {
      std::error_code ec;
      if (!std::filesystem::exists(place, ec)) continue;
      void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = dlerror();
        failure = place.string() + ": " + (why ? why : "dlopen failed");
        continue;
      }
      using Entry = const ImageModule* (*)();
      auto entry = reinterpret_cast<Entry>(dlsym(handle, kImageModuleSymbol));
      const ImageModule* found = entry ? entry() : nullptr;
      if (found == nullptr || found->version != kImageModuleVersion) {
        failure = place.string() + ": not an image module of this build";
        continue;
      }
      module = found;
      return;
    }
  });
  if (module == nullptr) {
    return base::Error("load image module failed").caused_by(base::Error(failure));
  }
  return module;
}

}  // namespace

base::Result<Dim> image_dim(const std::filesystem::path& path) {
  const ImageModule* module = KIV_TRY(image_module());
  return module->image_dim(path);
}

base::Status make_thumbnail(const std::filesystem::path& source,
                            const std::filesystem::path& target, uint32_t box) {
  const ImageModule* module = KIV_TRY(image_module());
  return module->make_thumbnail(source, target, box);
}

}  // namespace roro_vor::file_storage::image
