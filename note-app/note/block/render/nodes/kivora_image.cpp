/*
 * Turns an image node into HTML or Markdown. Both paths read the attributes into ImageAttrs and
 * then ask img_src for an address, which comes from the file store when a store key is given and
 * from the trimmed src otherwise. In an export the store's URL is queued in
 * ctx.image_download_jobs and the output points at the asset path instead. HTML shows a grey
 * placeholder in src and keeps the real address in data-src. An image without a source vanishes
 * from HTML but fails the Markdown render.
 */
#include "note-app/note/block/render/nodes/kivora_image.hpp"

#include <algorithm>
#include <limits>

#include "base/utils.hpp"
#include "note-app/note/json_record.hpp"
#include "template-engine/builtins/unicode.hpp"

namespace roro_vor::note::block::render::nodes::kivora_image {

using nlohmann::json;
using render::Attr;
using render::RenderContext;

namespace {

constexpr uint32_t kDefaultWidth = 1280;
constexpr uint64_t kHolderWidth = 400;
constexpr uint64_t kHolderHeight = 300;

float clamped_scale(const ImageAttrs& a) {
  // A missing scale counts as 1; 0 and negative scales become 0.001, and 50 becomes 10.
  return std::clamp(a.scale.value_or(1.0f), 0.001f, 10.0f);
}

// `size` times `scale` in single precision, truncated toward zero; negative gives 0
// and what does not fit gives the largest value.
uint64_t scaled(uint64_t size, float scale) {
  float product = static_cast<float>(size) * scale;
  // Written as a negated test so that NaN also gives 0.
  if (!(product > 0.0f)) return 0;
  // The bound is 2 to the 64th, the first float past the range of uint64_t; converting it or
  // anything larger would be undefined.
  if (product >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(product);
}

base::Error no_src() { return base::Error(std::string(kNoSrc), kNoSrcKind); }

base::Result<std::string> store_src(const std::string& key, const ImageAttrs& a,
                                    RenderContext& ctx) {
  const render::FileUrls& files = ctx.file_urls;
  // A refused key is an error here, with no fallback to src even if the node has one.
  if (!files.acceptable || !files.acceptable(key)) return no_src();
  if (!files.access_url) {
    return base::Error("parse file access_url failed").caused_by(base::Error("no file store"));
  }
  uint32_t width = kDefaultWidth;
  // Needs both measures: rw 800 at scale 0.5 asks for 400, but without rh the default 1280 is
  // asked for.
  if (a.rw && a.rh) width = static_cast<uint32_t>(scaled(*a.rw, clamped_scale(a)));
  auto url = KIV_TRY(files.access_url(ctx.zone_id, key, width));
  if (!ctx.is_extract_assets()) return url;
  // The name depends on the key alone, so the same picture at two sizes shares one file and the
  // later job's URL replaces the earlier.
  std::string asset =
      "assets/img/" + base::utils::sha256(key).substr(0, 16) + base::utils::file_ext(key);
  ctx.image_download_jobs.insert_or_assign(asset, std::move(url));
  return ctx.assets_cdn_prefix + asset;
}

}  // namespace

base::Result<ImageAttrs> ImageAttrs::try_from(const Attr& attrs) {
  auto read = [&]() -> base::Result<ImageAttrs> {
    // These positions index the name list given to Fields::open, so the two orders must match.
    enum { kStorekey, kSrc, kRw, kRh, kScale, kTitle };
    json object = attrs.to_json();
    auto fields = KIV_TRY(json_record::Fields::open(
        object, {"storekey", "src", "rw", "rh", "scale", "title"}, "ImageAttrs"));
    constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();
    ImageAttrs a;
    a.storekey = KIV_TRY(fields.optional_string(kStorekey));
    a.src = KIV_TRY(fields.optional_string(kSrc));
    a.rw = KIV_TRY(fields.optional_unsigned(kRw, kAny));
    a.rh = KIV_TRY(fields.optional_unsigned(kRh, kAny));
    if (const json* scale = fields.get(kScale); scale && !scale->is_null()) {
      if (!scale->is_number()) return fields.invalid_type(kScale, "f32");
      a.scale = scale->get<float>();
    }
    a.title = KIV_TRY(fields.optional_string(kTitle));
    return a;
  };
  auto a = read();
  if (!a.ok()) return attr::attr_model_error(std::move(a).error());
  return a;
}

std::string image_holder_src(uint64_t w, uint64_t h) {
  std::string out = "data:image/svg+xml,%3Csvg preserveAspectRatio='none' width='";
  out += std::to_string(w);
  out += "' height='";
  out += std::to_string(h);
  out +=
      "' viewBox='0 0 1024 1024' xmlns='http://www.w3.org/2000/svg' %3E%3Crect "
      "fill='%23eeeeee' width='1024' height='1024' /%3E%3C/svg%3E";
  return out;
}

KivoraImageBlockRender::KivoraImageBlockRender()
    : StartOnlyRender({"kivora-image", {}, {}, true}) {}

base::Result<std::string> KivoraImageBlockRender::img_src(const ImageAttrs& a, RenderContext& ctx) {
  if (a.storekey) return store_src(*a.storekey, a, ctx);
  if (!a.src) return no_src();
  std::string_view src = vellet::builtins::unicode::trim(*a.src);
  if (src.empty()) return no_src();
  return std::string(src);
}

base::Status KivoraImageBlockRender::start_html(const Attr& attrs, RenderContext& ctx) const {
  auto a = KIV_TRY(ImageAttrs::try_from(attrs));
  auto src = img_src(a, ctx);
  if (!src.ok()) {
    // Only the missing source is passed over; a store failure still ends the render.
    if (src.error().has_kind(kNoSrcKind)) return {};
    return std::move(src).error();
  }
  bool sized = a.rw && a.rh;
  uint64_t w = kHolderWidth;
  uint64_t h = kHolderHeight;
  if (sized) {
    float scale = clamped_scale(a);
    w = scaled(*a.rw, scale);
    h = scaled(*a.rh, scale);
  }
  std::string& out = ctx.out_buf;
  out.append("<div class=\"block-img\"><img");
  // Written raw: only digits and fixed text go in, already percent-encoded and using single quotes
  // inside the double-quoted attribute.
  tag::write_attr_raw(out, "src", image_holder_src(w, h));
  if (a.title) tag::write_attr(out, "title", *a.title);
  if (sized) {
    tag::write_attr(out, "width", std::to_string(w) + "px");
    tag::write_attr(out, "height", std::to_string(h) + "px");
  }
  tag::write_attr(out, "data-src", *src);
  out.append(" /></div>");
  return {};
}

base::Status KivoraImageBlockRender::start_markdown(const Attr& attrs, RenderContext& ctx) const {
  auto a = KIV_TRY(ImageAttrs::try_from(attrs));
  auto src = KIV_TRY(img_src(a, ctx));
  ctx.out_buf.append("\n\n![](");
  ctx.out_buf.append(src);
  ctx.out_buf.append(")\n\n");
  return {};
}

}  // namespace roro_vor::note::block::render::nodes::kivora_image
