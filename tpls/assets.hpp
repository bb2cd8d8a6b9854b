#pragma once
// Finding and reading the manifests of an asset set.

#include <optional>
#include <string>
#include <string_view>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "tpls/manifest.hpp"

namespace tpls::assets {

// The first name of `set`, in listing order, that ends with `suffix` (byte-wise), so
// "themes/old/assets-manifest.json" matches "assets-manifest.json" too.
std::optional<std::string> filepath_from_embed(const base::embed::Embed& set,
                                               std::string_view suffix);

// The manifest of the first name ending in "img-manifest.json", nothing when there is
// none, or "invalid img manifest format: " and the reader's message.
base::Result<std::optional<manifest::ImageManifest>> image_manifest_from_embed(
    const base::embed::Embed& set);

// The same for "assets-manifest.json": "invalid assets manifest format: " and the
// reader's message.
base::Result<std::optional<manifest::AssetsManifest>> assets_manifest_from_embed(
    const base::embed::Embed& set);

}  // namespace tpls::assets
