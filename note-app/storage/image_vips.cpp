// The image work over libvips, built as the module that image.cpp loads on first use
// (image_module.hpp): libvips and the libraries under it stay out of a server that has
// read no image yet.
#include <vips/vips8>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/utils.hpp"
#include "note-app/storage/image_module.hpp"

namespace roro_vor::file_storage::image {

namespace {

enum class Loader { Png, Jpeg, Gif, Webp, Tiff, Magick };

// Once per process: start libvips with its untrusted loaders and savers blocked, then
// allow back ImageMagick's, the only way libvips reads and writes BMP and ICO. It is
// reached only through `load` below, which hands it nothing but files whose first bytes
// are a BMP or ICO header, so none of ImageMagick's other coders (SVG, MVG, ...) runs.
base::Status start_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("note-app") != 0) return;
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadMagick", FALSE);
    vips_operation_block_set("VipsForeignSaveMagick", FALSE);
    // Stored files are read once per thumbnail; caching their operations would only
    // hold memory (and serve a replaced file's old pixels).
    vips_cache_set_max(0);
    started = true;
  });
  if (!started) return base::Error("start image library failed");
  return {};
}

// The loader that a file's first bytes name. Broader than the type sniffer's table:
// every WebP form (lossy, lossless, extended) and both TIFF byte orders.
std::optional<Loader> loader_of_bytes(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return Loader::Png;
  if (b.starts_with("\xFF\xD8\xFF")) return Loader::Jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Loader::Gif;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Loader::Webp;
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) {
    return Loader::Tiff;
  }
  if (b.starts_with("BM") || b.starts_with(std::string_view("\0\0\1\0", 4))) return Loader::Magick;
  return std::nullopt;
}

std::optional<Loader> loader_of_ext(std::string ext) {
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return Loader::Png;
  if (ext == ".jpg" || ext == ".jpeg") return Loader::Jpeg;
  if (ext == ".gif") return Loader::Gif;
  if (ext == ".webp") return Loader::Webp;
  if (ext == ".tif" || ext == ".tiff") return Loader::Tiff;
  return std::nullopt;
}

// The loader the file's first bytes name, else its extension's. ImageMagick is chosen
// only by content: an extension alone never hands a file to it.
base::Result<Loader> choose_loader(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(std::strerror(errno));
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (auto loader = loader_of_bytes(head)) return *loader;
  if (auto loader = loader_of_ext(base::utils::file_ext(path.string()))) return *loader;
  return base::Error("read image file failed");
}

// Opens the image lazily: only its header is read here.
vips::VImage load(const std::filesystem::path& path, Loader loader) {
  const std::string name = path.string();
  auto options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
  switch (loader) {
    case Loader::Png:
      return vips::VImage::pngload(name.c_str(), options);
    case Loader::Jpeg:
      return vips::VImage::jpegload(name.c_str(), options);
    case Loader::Gif:
      return vips::VImage::gifload(name.c_str(), options);
    case Loader::Webp:
      return vips::VImage::webpload(name.c_str(), options);
    case Loader::Tiff:
      return vips::VImage::tiffload(name.c_str(), options);
    case Loader::Magick:
      return vips::VImage::magickload(name.c_str(), options);
  }
  throw vips::VError("no loader");
}

std::string vips_text(const vips::VError& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  vips_error_clear();
  return text.empty() ? std::string("unreadable image") : text;
}

}  // namespace

namespace vips_impl {

base::Result<Dim> image_dim(const std::filesystem::path& path) {
  KIV_TRY(start_vips());
  Loader loader = KIV_TRY(choose_loader(path));
  try {
    vips::VImage img = load(path, loader);
    return Dim{static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height())};
  } catch (const vips::VError& e) {
    return base::Error(vips_text(e));
  }
}

base::Status make_thumbnail(const std::filesystem::path& source,
                            const std::filesystem::path& target, uint32_t box) {
  KIV_TRY(start_vips());
  Loader loader = KIV_TRY(choose_loader(source));
  vips::VImage img;
  try {
    img = load(source, loader);
  } catch (const vips::VError& e) {
    return base::Error("decode image failed").caused_by(base::Error(vips_text(e)));
  }
  const Dim dim{static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height())};
  if (static_cast<uint64_t>(dim.width) * dim.height > kMaxPixels) {
    return base::Error("decode image failed")
        .caused_by(base::Error("image of " + std::to_string(dim.width) + "x" +
                               std::to_string(dim.height) + " pixels exceeds the limit of " +
                               std::to_string(kMaxPixels)));
  }
  const Dim out = fit_square(dim, box);
  // The temporary name keeps the extension, which picks the encoder.
  const std::filesystem::path temp =
      target.parent_path() /
      ("." + target.stem().string() + "." + base::utils::rand_str(8) + target.extension().string());
  vips::VImage scaled;
  try {
    scaled = img.thumbnail_image(static_cast<int>(out.width),
                                 vips::VImage::option()
                                     ->set("height", static_cast<int>(out.height))
                                     ->set("size", VIPS_SIZE_FORCE));
    // Decoding happens here, while the scaled image is written.
    scaled.write_to_file(temp.string().c_str());
  } catch (const vips::VError& e) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    std::string text = vips_text(e);
    // A failure of the source's pixels is a decode failure; anything else the writer's.
    if (text.find("load") != std::string::npos || text.find("read") != std::string::npos) {
      return base::Error("decode image failed").caused_by(base::Error(text));
    }
    return base::Error(text);
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return base::Error(ec.message());
  }
  return {};
}

}  // namespace vips_impl

}  // namespace roro_vor::file_storage::image

// The module's entry (base/module.hpp).
extern "C" const void* kiv_image_module() {
  namespace image = roro_vor::file_storage::image;
  static const image::ImageModule module{image::kImageModuleVersion, &image::vips_impl::image_dim,
                                         &image::vips_impl::make_thumbnail};
  return &module;
}
