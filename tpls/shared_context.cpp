/*
 * Replaces both manifests of a template set's context; one whose file is missing from `assets`
 * becomes empty.
 */
#include "tpls/shared_context.hpp"

#include "tpls/assets.hpp"

namespace tpls::shared_context {

base::Status SharedContext::update_assets(const base::embed::Embed& assets) {
  img_manifest = KIV_TRY(assets::image_manifest_from_embed(assets));
  assets_manifest = KIV_TRY(assets::assets_manifest_from_embed(assets));
  return {};
}

}  // namespace tpls::shared_context
