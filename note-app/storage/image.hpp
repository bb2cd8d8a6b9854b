#pragma once
// Image headers and thumbnails, over libvips.
//
// Decoding is confined: libvips' untrusted loaders are blocked, and a file is opened
// only by the loader its first bytes (or, failing those, its extension) name among PNG,
// JPEG, GIF, WebP, TIFF, BMP and ICO, never by libvips' own guessing. An image whose
// header declares more than kMaxPixels is not decoded.
//
// libvips is not linked into the server: the decoding code is a module of its own
// (image_module.hpp), loaded when the first image is read, so that a server that has
// read none starts without the ~60 libraries under libvips and without their memory.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace roro_vor::file_storage::image {

// The most pixels a thumbnail source may have (50 megapixels).
inline constexpr uint64_t kMaxPixels = 50'000'000;

struct Dim {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Dim&) const = default;
};

// The width and height from the image's header; the pixels are not decoded.
base::Result<Dim> image_dim(const std::filesystem::path& path);

// The size of an image of `source` fitted into a `box` by `box` square, aspect kept,
// each side rounded to the nearest pixel and at least 1.
inline Dim fit_square(Dim source, uint32_t box) {
  if (source.width == 0 || source.height == 0) return Dim{1, 1};
  double scale = std::min(static_cast<double>(box) / source.width,
                          static_cast<double>(box) / source.height);
  auto side = [&](uint32_t s) {
    double v = std::round(static_cast<double>(s) * scale);
    return v < 1 ? 1u : static_cast<uint32_t>(v);
  };
  return Dim{side(source.width), side(source.height)};
}

// Decodes `source`, fits it into a `box` square and writes it to `target` in the format
// `target`'s extension names, through a temporary file in the same folder that is
// renamed into place: a failed or concurrent write never leaves a partial file at
// `target`. The folder of `target` must exist. Errors: "read image file failed" (no
// loader for the file), "decode image failed" (damaged, over kMaxPixels), or the
// library's text for a write that fails.
base::Status make_thumbnail(const std::filesystem::path& source,
                            const std::filesystem::path& target, uint32_t box);

}  // namespace roro_vor::file_storage::image
