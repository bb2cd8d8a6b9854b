#pragma once
// Where a stored file lives: its upload key, its store key and its path on disk.
//
// A store key (the upload key followed by the uploaded name's extension, for example
// "2023/0415/AbCdEfGhIjKlMnOp.png") is the identity of a stored file everywhere: the
// `file` row, the upload reply, the path below the zone's upload folder and the access
// URL. A key names a path relative to that folder, so anything that could leave the
// folder or confuse a file system is refused before it reaches one.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::file_storage {

// The refusal of a key that could leave its folder.
inline constexpr std::string_view kInvalidStoreKey = "invalid file store_key";

// A new upload key: the UTC date as "YYYY/MMDD", "/" and a fresh 16-character id.
std::string new_store_key();

// Whether `key` may name a stored file: not empty, not absolute, no "." or ".."
// segment, no NUL or other control character (bytes below 0x20 and 0x7F) and no
// backslash. The key is the decoded text (after the router's percent-decoding). Callers
// that turn keys into URLs (the image renderer) must not make one of a refused key.
bool store_key_acceptable(std::string_view key);

// {document_dir}/upload/{zone_id}/{store_key}. A key that `store_key_acceptable`
// refuses, or whose path leaves the zone's folder through a link on the way (followed as
// far as the path exists), fails with "invalid file store_key". With `create`, the folder that will hold
// the file is made first ("invalid saved dir", "create save dir failed").
base::Result<std::filesystem::path> get_store_path(std::string_view zone_id,
                                                   std::string_view store_key, bool create);

// {support_dir}/thumbnail/{H1}/{H2}/{H3}/{H}-{name}{ext}, H the upper-case SHA-256 of
// `file_path`, H1..H3 its first 1, 2 and 3 characters, ext the file path's extension.
// Touches no file. A refused file path fails with "invalid file store_key".
base::Result<std::filesystem::path> get_thumbnail_path(std::string_view file_path,
                                                       std::string_view thumbnail_name);

}  // namespace roro_vor::file_storage
