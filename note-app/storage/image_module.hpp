#pragma once
// The interface between the server and its image module (image_vips.cpp, built as
// note-app-image.so beside the note-app binary): one C symbol that hands out the table
// of the module's functions. Both sides are built together from this tree, so the table
// may carry C++ types; its version guards against a module left over from another build.

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "note-app/storage/image.hpp"

namespace roro_vor::file_storage::image {

inline constexpr int kImageModuleVersion = 1;
// The module's file name, and the symbol it exports.
inline constexpr const char* kImageModuleFile = "note-app-image.so";
inline constexpr const char* kImageModuleSymbol = "kiv_image_module";

struct ImageModule {
  int version;
  base::Result<Dim> (*image_dim)(const std::filesystem::path& path);
  base::Status (*make_thumbnail)(const std::filesystem::path& source,
                                 const std::filesystem::path& target, uint32_t box);
};

}  // namespace roro_vor::file_storage::image
