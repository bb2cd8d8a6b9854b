#pragma once
// What the asset, image and data-source functions of one loaded template set read: the
// manifests of its asset set and, for a set loaded from a folder, that folder.

#include <optional>
#include <string>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "tpls/manifest.hpp"

namespace tpls::shared_context {

// Filled while its template set is loaded, then only read (by any number of renders).
struct SharedContext {
  std::optional<manifest::ImageManifest> img_manifest;
  std::optional<manifest::AssetsManifest> assets_manifest;
  // The canonical folder of a set loaded from disk; absent for compiled-in sets.
  std::optional<std::string> tpl_dir;

  // Reads both manifests of `assets` (either may be missing). A manifest that does not
  // parse is returned as the error; the image manifest is stored before the assets
  // manifest is read.
  base::Status update_assets(const base::embed::Embed& assets);
};

}  // namespace tpls::shared_context
