#pragma once
// The type of a file by its first bytes.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::utils::multipart {

// How many leading bytes the sniffer looks at.
inline constexpr size_t kSniffWindow = 64;

// One signature: compared at offset 0. Without a mask, a "." in the signature matches
// any byte; with one, a window byte AND the mask byte must equal the signature byte.
struct MagicRow {
  std::string_view mime;
  std::string_view signature;
  std::string_view mask;
};

// The table, first match wins.
const std::array<MagicRow, 54>& magic_table();

// The type of a 64-byte window (shorter files are zero-padded), or nothing.
std::optional<std::string_view> sniff_window(std::string_view window);

// Reads the first 64 bytes of `path` (zero-padded) and sniffs them; open and read
// errors pass through.
base::Result<std::optional<std::string>> detect_mime(const std::filesystem::path& path);

}  // namespace roro_vor::utils::multipart
