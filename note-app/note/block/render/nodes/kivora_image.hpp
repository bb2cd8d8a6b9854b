#pragma once
// Images held in the zone's file store (or given by URL): a placeholder that the page's
// script swaps for the real image, or a download job and an asset path in an export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::nodes::kivora_image {

// "图片地址不能为空": an image with neither a store key nor a usable src.
inline constexpr std::string_view kNoSrc = "图片地址不能为空";
inline constexpr std::string_view kNoSrcKind = "kivora_image::NoSrc";

struct ImageAttrs {
  std::optional<std::string> storekey;
  std::optional<std::string> src;
  std::optional<uint64_t> rw;
  std::optional<uint64_t> rh;
  std::optional<float> scale;
  std::optional<std::string> title;

  // "deserialize block attr model failed" over the reader's cause.
  static base::Result<ImageAttrs> try_from(const render::Attr& attrs);
};

// The data URL of a light grey SVG box of w by h.
std::string image_holder_src(uint64_t w, uint64_t h);

class KivoraImageBlockRender final : public render::StartOnlyRender {
 public:
  KivoraImageBlockRender();
  // The image's source: the store's URL (or, in an export, the asset path after a
  // download job is added) for a store key the store accepts; else the trimmed src.
  // Fails with kNoSrc (kind kNoSrcKind) when there is neither.
  static base::Result<std::string> img_src(const ImageAttrs& attrs, render::RenderContext& ctx);

 protected:
  base::Status start_html(const render::Attr& attrs, render::RenderContext& ctx) const override;
  base::Status start_markdown(const render::Attr& attrs, render::RenderContext& ctx) const override;
};

}  // namespace roro_vor::note::block::render::nodes::kivora_image
