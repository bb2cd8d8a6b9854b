#include "note-app/storage/keys.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/utils.hpp"
#include "note-app/configs.hpp"
#include "note-app/env/app.hpp"

namespace roro_vor::file_storage {

namespace {

std::filesystem::path support_dir() {
  const auto& config = CONFIG();
  return config.ok() ? std::filesystem::path(config->support_dir) : std::filesystem::path();
}

// Whether `path` stays inside `root` once the links on the way are followed: the part of
// the path that exists, resolved, and the rest lexically, lie below the resolved root.
// A key is checked text first; this keeps out a link someone put into the store.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path real_root = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto [r, p] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  return r == real_root.end() && p != real.end();
}

}  // namespace

std::string new_store_key() {
  using namespace std::chrono;
  const year_month_day day{floor<days>(system_clock::now())};
  char date[16];
  std::snprintf(date, sizeof date, "%04d/%02u%02u/", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return date + base::utils::kiv_nanoid();
}

bool store_key_acceptable(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view segment = key.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

base::Result<std::filesystem::path> get_store_path(std::string_view zone_id,
                                                   std::string_view store_key, bool create) {
  if (!store_key_acceptable(store_key) || !store_key_acceptable(zone_id) ||
      zone_id.find('/') != std::string_view::npos) {
    return base::Error(std::string(kInvalidStoreKey));
  }
  const std::filesystem::path root = env::app::document_dir() / "upload" / std::string(zone_id);
  std::filesystem::path path = root / std::string(store_key);
  // Before any folder is made: a link in the store must not take the write outside.
  if (!resolves_inside(root, path)) return base::Error(std::string(kInvalidStoreKey));
  if (create) KIV_TRY(base::utils::ensure_file_path_ready(path));
  return path;
}

base::Result<std::filesystem::path> get_thumbnail_path(std::string_view file_path,
                                                       std::string_view thumbnail_name) {
  if (!store_key_acceptable(file_path)) return base::Error(std::string(kInvalidStoreKey));
  const std::string hash = base::utils::sha256(file_path);
  const std::string file = hash + "-" + std::string(thumbnail_name) +
                           base::utils::file_ext(file_path);
  return support_dir() / "thumbnail" / hash.substr(0, 1) / hash.substr(0, 2) /
         hash.substr(0, 3) / file;
}

}  // namespace roro_vor::file_storage
