/*
 * Guesses a file's type by comparing its first bytes with a fixed list of signatures. The file's
 * start is read into a zero-filled window, the rows are tried from top to bottom, and the first
 * match gives the type. No match is an empty result rather than an error; only opening or reading
 * the file can fail.
 */
#include "note-app/storage/sniff.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace roro_vor::utils::multipart {

namespace {

using namespace std::string_view_literals;

// Order matters: a longer signature must stand before a shorter one that is its prefix, as
// "%!PS-Adobe-" does before "%!". The sv suffix keeps zero bytes inside a signature. The row count
// must equal the array size, because a left-over empty row would match every window.
constexpr std::array<MagicRow, 54> kTable{{
    {"image/x-xbitmap", "#define"sv, {}},
    {"image/x-icon", "\x00\x00\x01\x00"sv, {}},
    {"image/svg+xml", "<?xml_version="sv, {}},
    {"audio/wav", "RIFF....WAVEfmt "sv, {}},
    {"video/avi", "RIFF....AVI LIST"sv, {}},
    {"audio/ogg", "OggS"sv, {}},
    {"video/mpeg", "\x00\x00\x01\xB0"sv, "\xFF\xFF\xFF\xF0"sv},
    {"audio/mpeg", "\xFF\xE0"sv, "\xFF\xE0"sv},
    {"video/3gpp", "....ftyp3gp"sv, {}},
    {"video/3gpp", "....ftyp3g2"sv, {}},
    {"video/mp4", "....ftypmp4"sv, {}},
    {"video/quicktime", "....moov"sv, {}},
    {"application/x-shockwave-flash", "FWS"sv, {}},
    {"application/x-shockwave-flash", "CWS"sv, {}},
    {"video/x-flv", "FLV"sv, {}},
    {"audio/x-flac", "fLaC"sv, {}},
    {"image/x-canon-cr2", "II*\x00\x10\x00\x00\x00" "CR"sv, {}},
    {"image/x-canon-crw", "II\x1A\x00\x00\x00HEAPCCDR"sv, {}},
    {"image/x-minolta-mrw", "\x00MRM"sv, {}},
    {"image/x-olympus-orf", "MMOR"sv, {}},
    {"image/x-olympus-orf", "IIRO"sv, {}},
    {"image/x-olympus-orf", "IIRS"sv, {}},
    {"image/x-fuji-raf", "FUJIFILMCCD-RAW "sv, {}},
    {"image/x-panasonic-raw", "IIU\x00\x08\x00\x00\x00"sv, {}},
    {"image/x-panasonic-raw", "IIU\x00\x18\x00\x00\x00"sv, {}},
    {"image/x-phaseone-raw", "MMMMRaw"sv, {}},
    {"image/x-x3f", "FOVb"sv, {}},
    {"application/pdf", "%PDF-"sv, {}},
    {"application/postscript", "%!PS-Adobe-"sv, {}},
    {"image/gif", "GIF87a"sv, {}},
    {"image/gif", "GIF89a"sv, {}},
    {"image/png", "\x89PNG\x0D\x0A\x1A\x0A"sv, {}},
    {"image/jpeg", "\xFF\xD8\xFF"sv, {}},
    {"image/bmp", "BM"sv, {}},
    {"text/plain", "#!"sv, {}},
    {"text/plain", "%!"sv, {}},
    {"text/plain", "From"sv, {}},
    {"text/plain", ">From"sv, {}},
    {"application/x-gzip", "\x1F\x8B\x08"sv, {}},
    {"audio/x-pn-realaudio", ".ra\xFD"sv, {}},
    {"video/x-ms-asf", "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, {}},
    {"image/tiff", "I I"sv, {}},
    {"image/tiff", "II*"sv, {}},
    {"image/tiff", "MM\x00*"sv, {}},
    {"audio/mpeg", "ID3"sv, {}},
    {"image/webp", "RIFF....WEBPVP8 "sv, {}},
    {"video/webm", "\x1A\x45\xDF\xA3"sv, {}},
    {"video/mpeg", "\x00\x00\x01\xBA"sv, {}},
    {"audio/mpeg", "\xFF\xFB"sv, {}},
    {"audio/mpeg", "\xFF\xF3"sv, {}},
    {"application/zip", "PK\x03\x04"sv, {}},
    {"application/x-rar-compressed", "Rar!\x1A\x07"sv, {}},
    {"application/x-msmetafile", "\xD7\xCD\xC6\x9A"sv, {}},
    {"application/octet-stream", "MZ"sv, {}},
}};

bool matches(const MagicRow& row, std::string_view window) {
  if (row.signature.size() > window.size()) return false;
  for (size_t i = 0; i < row.signature.size(); ++i) {
    char want = row.signature[i];
    char got = window[i];
    // A mask must be as long as its signature, and "." is then an ordinary byte. For signature FF
    // E0 with mask FF E0, the bytes FF FB match since FB & E0 is E0, while FF D8 does not since D8
    // & E0 is C0.
    if (!row.mask.empty()) {
      if ((got & row.mask[i]) != want) return false;
    } else if (want != '.' && got != want) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::array<MagicRow, 54>& magic_table() { return kTable; }

std::optional<std::string_view> sniff_window(std::string_view window) {
  for (const MagicRow& row : kTable) {
    if (matches(row, window)) return row.mime;
  }
  return std::nullopt;
}

base::Result<std::optional<std::string>> detect_mime(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(std::strerror(errno));
  std::string window(kSniffWindow, '\0');
  in.read(window.data(), static_cast<std::streamsize>(window.size()));
  // A file shorter than the window sets eof and fail but not bad, so it is no error and the rest
  // of the window stays zero. Those zeros take part in the comparison as if they were file
  // content.
  if (in.bad()) return base::Error(std::strerror(errno));
  auto found = sniff_window(window);
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*found));
}

}  // namespace roro_vor::utils::multipart
