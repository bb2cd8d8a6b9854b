/*
 * Maps a file name to a MIME type by cutting out the extension, folding it to lower case and
 * searching a sorted constant table. A name without a usable extension ends at the same unknown
 * type as an extension the table lacks. Nothing is allocated: types are views of literals that
 * last as long as the program, while an extension is a view into the caller's name.
 */
#include "web/mime.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace web::mime {

namespace {

// Sorted by extension (lower case) for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 76> kTypes{{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jar", "application/java-archive"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"yaml", "text/yaml"},
    {"zip", "application/zip"},
}};

// Stops the build when an entry is out of place, which could make the binary search miss it. The
// array size must match the entries too: with one too few, an empty pair at the end would sort
// before "zip" and fail here.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

constexpr std::string_view kUnknown = "application/octet-stream";

}  // namespace

std::string_view extension(std::string_view name) {
  // Without a "/" `rfind` gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string_view last = name.substr(name.rfind('/') + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // For "a." the dot is the last character, so this is an empty view and the type becomes the
  // unknown one.
  return last.substr(dot + 1);
}

std::string_view from_extension(std::string_view ext) {
  // The longest key, "webmanifest", has 11 characters, so nothing over 16 can match; the check
  // also keeps the loop below inside `buf`.
  if (ext.empty() || ext.size() > 16) return kUnknown;
  char buf[16];
  for (size_t i = 0; i < ext.size(); ++i) buf[i] = base::ascii_lower(ext[i]);
  std::string_view key(buf, ext.size());
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // The search stops at the first key not below the wanted one, so "jpe" lands on "jpeg" and needs
  // the comparison; "zzz" lands on the end, which must be tested before it is read.
  if (it == kTypes.end() || it->first != key) return kUnknown;
  return it->second;
}

std::string_view from_path(std::string_view name) { return from_extension(extension(name)); }

}  // namespace web::mime
