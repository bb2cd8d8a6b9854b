/*
 * Forwards header reads and thumbnail work to the function table of the separately loaded image
 * module. Both calls fetch that table first, so a failed load comes back as their own error and no
 * image is opened.
 */
#include "note-app/storage/image.hpp"

#include "base/module.hpp"
#include "note-app/storage/image_module.hpp"

namespace roro_vor::file_storage::image {

namespace {

base::Result<const ImageModule*> image_module() {
  auto module = base::module::load_table<ImageModule>(kImageModuleName, kImageModuleVersion);
  // The loader's error stays attached as the cause, beneath one fixed message.
  if (!module.ok()) return base::Error("load image module failed").caused_by(module.error());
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
