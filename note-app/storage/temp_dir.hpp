#pragma once
// A folder of its own in the system's folder for temporary files, removed with what it
// holds when it goes (or by `close`, which reports a failure). Removal blocks: callers
// on an I/O thread discard it on the blocking pool first.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace roro_vor::utils {

class TempDir {
 public:
  // A new folder named `prefix` and six random characters; "get temp dir failed".
  static base::Result<TempDir> create(std::string_view prefix = "kivora-upload-") {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return base::Error("get temp dir failed").caused_by(base::Error(ec.message()));
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return base::Error("get temp dir failed").caused_by(base::Error(std::strerror(errno)));
    }
    return TempDir(std::filesystem::path(pattern));
  }
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() { discard(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder, if still there, ignoring a failure.
  void discard() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  // Removes the folder; "delete temp file failed" over the system's error.
  base::Status close() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    path_.clear();
    if (ec) return base::Error("delete temp file failed").caused_by(base::Error(ec.message()));
    return {};
  }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace roro_vor::utils
