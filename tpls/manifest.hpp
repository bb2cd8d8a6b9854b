#pragma once
// The two manifests a theme's build writes beside its files: the assets manifest
// (style sheets and scripts of each entry point, "assets-manifest.json") and the image
// manifest (image name to published path, "img-manifest.json").

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tpls::manifest {

// The kind of an asset, written "js" and "css" in the manifest.
enum class AssetType { Js, Css };

// "js" → Js, "css" → Css (exactly), else nothing.
std::optional<AssetType> asset_type_from(std::string_view text);

// The files of one entry point by kind, each list in manifest order.
struct Assets {
  std::map<AssetType, std::vector<std::string>> assets;

  // The tags of the files of `type`, concatenated: `<link rel="stylesheet" href="URL">
  // </link>` or `<script async src="URL"></script>`. A file that starts with "/",
  // "http://" or "https://" is its own URL; any other gets the prefix of `cdn_prefix`
  // in front, with no separator added. URLs are written unescaped. Empty when the entry
  // point has no list of that kind.
  base::Result<std::string> to_html(AssetType type, std::optional<std::string_view> cdn) const;
};

struct AssetsManifest {
  // Entry point (section) name → its assets.
  std::map<std::string, Assets> entrypoints;

  // Reads the JSON text of an assets manifest: an object with "entrypoints", each section
  // an object with "assets", whose members may only be "js" and "css", each a list of
  // texts. Other members are ignored; a record may also be a one-element array holding
  // its one member's value. Fails with the reader's message, which names the problem and
  // its line and column.
  static base::Result<AssetsManifest> from_slice(std::string_view bytes);
};

struct ImageManifest {
  // Image name → published path.
  std::map<std::string, std::string> images;

  // Replaces the map with the JSON object of texts in `bytes`, or fails with the
  // reader's message and leaves the map as it was.
  base::Status init_from(std::string_view bytes);
};

}  // namespace tpls::manifest
