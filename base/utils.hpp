#pragma once
// Small shared functions: random ids and text, SHA-256 digests, the signed token
// format, file-name extensions and folders created on demand. None keeps state; all
// are safe to call from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base::utils {

// The 62-character alphabet of ids, random text and token random parts.
inline constexpr std::string_view kIdAlphabet =
    "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// `n` characters drawn uniformly from `alphabet` (at most 255 characters) with bytes
// from the operating system's CSPRNG; bytes that fall outside the alphabet after
// masking are skipped, so no character is favoured.
std::string rand_from(std::string_view alphabet, size_t n);

// A new 16-character id over the id alphabet.
std::string kiv_nanoid();
// `n` random characters over the id alphabet.
std::string rand_str(size_t n);

// SHA-256 of the bytes of `text` as 64 upper-case hexadecimal digits.
std::string sha256(std::string_view text);
// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, streamed.
Result<std::string> sha256_file(const std::filesystem::path& path);

// A token of `length` characters: a random part and an 8-character check bound to
// `secret`. Lengths below 16 are refused.
Result<std::string> new_token(size_t length, std::string_view secret);
// Whether `token` ends with the check part of its random part under `secret`.
// Compares the check in constant time.
bool valid_token(std::string_view token, std::string_view secret);

// "." and the extension of the last path component, case kept, or "".
std::string file_ext(std::string_view path);

// Creates the folder that holds `file` (and every missing folder above it) unless
// something already exists at that folder's path.
Status ensure_file_path_ready(const std::filesystem::path& file);
// Creates `dir` (and every missing folder above it) unless something exists there.
Status ensure_directory_ready(const std::filesystem::path& dir);

}  // namespace base::utils
