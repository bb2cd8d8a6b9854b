// The cost of making one thumbnail: a 2000 x 1500 JPEG (a photograph's worth of detail)
// decoded, fitted into 320 x 320 and written as JPEG, as the stored-file route does on
// the first request for a width.
//
//   bash bench/storage/run.sh     (builds it and runs it after the upload figures), or
//   build/bench/bench/storage/thumbnail-bench [ROUNDS]
#include <stdlib.h>

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "note-app/storage/image.hpp"

namespace fs = std::filesystem;
namespace image = roro_vor::file_storage::image;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (VIPS_INIT(argv[0]) != 0) return 1;
  std::string pattern = (fs::temp_directory_path() / "kiv-thumb-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path source = dir / "photo.jpg";
  // Noise over a gradient: JPEG gets no easy blocks, like a photograph.
  vips::VImage noise = vips::VImage::gaussnoise(2000, 1500, vips::VImage::option()->set("sigma", 40));
  vips::VImage ramp = vips::VImage::xyz(2000, 1500)[0] / 8.0;
  vips::VImage rgb = (noise + ramp).bandjoin({noise * 0.7 + 60, ramp + 40}).cast(VIPS_FORMAT_UCHAR);
  rgb.write_to_file(source.string().c_str(), vips::VImage::option()->set("Q", 85));

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const fs::path target = dir / ("t" + std::to_string(i) + ".jpg");
    auto start = std::chrono::steady_clock::now();
    auto made = image::make_thumbnail(source, target, 320);
    auto took = std::chrono::steady_clock::now() - start;
    if (!made.ok()) {
      std::fprintf(stderr, "thumbnail failed: %s\n", made.error().one_line().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  auto dim = image::image_dim(dir / "t0.jpg");
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("== thumbnail of a 2000x1500 JPEG (%ju KiB) -> %ux%u, %d rounds\n",
              static_cast<uintmax_t>(fs::file_size(source) / 1024), dim.ok() ? dim->width : 0,
              dim.ok() ? dim->height : 0, rounds);
  std::printf("ms per thumbnail: min %.1f  median %.1f  mean %.1f  max %.1f\n", ms.front(),
              ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
