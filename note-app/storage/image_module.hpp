#pragma once
// The interface between the server and its image module (image_vips.cpp, built as
// note-app-image.so beside the note-app binary): one C symbol that hands out the table
// of the module's functions. Both sides are built together from this tree, so the table
// may carry C++ types; its version guards against a module left over from another build.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "note-app/storage/image.hpp"

namespace roro_vor::file_storage::image {

inline constexpr int kImageModuleVersion = 1;
// The module's name (base/module.hpp: its file and entry follow from it).
inline constexpr std::string_view kImageModuleName = "image";

struct ImageModule {
  int version;
  base::Result<Dim> (*image_dim)(const std::filesystem::path& path);
  base::Status (*make_thumbnail)(const std::filesystem::path& source,
                                 const std::filesystem::path& target, uint32_t box);
};

}  // namespace roro_vor::file_storage::image
