#pragma once
// Test images made with libvips, for the file store's unit and end-to-end tests.

#include <glib.h>
#include <vips/vips8>

#include <cstdint>
#include <string>

namespace roro_vor::file_storage::testing {

// A flat grey image of `w` by `h` encoded in the format `suffix` names (".png", ".jpg",
// ".gif", ".bmp", ".webp", ".tif"); empty when libvips does not start.
inline std::string encoded_image(int w, int h, const char* suffix) {
  if (VIPS_INIT("kivora-test") != 0) return {};
  vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 90;
  img = img.cast(VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t size = 0;
  img.write_to_buffer(suffix, &buf, &size);
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

// `png` (a PNG as encoded_image writes it) with a header that claims 60000 x 60000
// pixels and its checksum mended, so that only the size gives it away.
inline std::string png_claiming_60000(std::string png) {
  for (size_t at : {16u, 20u}) {
    png[at] = 0;
    png[at + 1] = 0;
    png[at + 2] = static_cast<char>(0xEA);
    png[at + 3] = 0x60;
  }
  // CRC-32 of the IHDR chunk's type and data (bytes 12 to 28), stored after it.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    c ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  c ^= 0xFFFFFFFFu;
  for (size_t i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((c >> (24 - 8 * i)) & 0xFFu);
  return png;
}

}  // namespace roro_vor::file_storage::testing
