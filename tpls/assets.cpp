/*
 * Looks a manifest up in an embedded file set by the end of its name and passes its bytes to the
 * JSON readers of the manifest types. Both readers of the set share one lookup, so an absent
 * manifest gives an empty optional while a malformed one gives an error.
 */
#include "tpls/assets.hpp"

namespace tpls::assets {

std::optional<std::string> filepath_from_embed(const base::embed::Embed& set,
                                               std::string_view suffix) {
  for (std::string_view name : set.iter()) {
    if (name.ends_with(suffix)) return std::string(name);
  }
  return std::nullopt;
}

base::Result<std::optional<manifest::ImageManifest>> image_manifest_from_embed(
    const base::embed::Embed& set) {
  auto name = filepath_from_embed(set, "img-manifest.json");
  if (!name) return std::optional<manifest::ImageManifest>();
  auto file = set.get(*name);
  // A listed name whose file the set does not return counts as an absent manifest, not as a
  // failure.
  if (!file) return std::optional<manifest::ImageManifest>();
  manifest::ImageManifest out;
  auto read = out.init_from(file->data);
  if (!read.ok()) return base::Error("invalid img manifest format: " + read.error().one_line());
  return std::optional<manifest::ImageManifest>(std::move(out));
}

base::Result<std::optional<manifest::AssetsManifest>> assets_manifest_from_embed(
    const base::embed::Embed& set) {
  auto name = filepath_from_embed(set, "assets-manifest.json");
  if (!name) return std::optional<manifest::AssetsManifest>();
  auto file = set.get(*name);
  if (!file) return std::optional<manifest::AssetsManifest>();
  auto read = manifest::AssetsManifest::from_slice(file->data);
  if (!read.ok()) {
    // The reader's message already carries the line and column, so only the kind of manifest is
    // put in front.
    return base::Error("invalid assets manifest format: " + read.error().one_line());
  }
  return std::optional<manifest::AssetsManifest>(std::move(read).value());
}

}  // namespace tpls::assets
