#pragma once
// The local-disk storage of one zone: upload tokens for it and the URLs of its files.
//
// This header is the seam the image renderer uses to turn a stored file's key into a
// URL a browser can load:
//   - call `store_key_acceptable(key)` (keys.hpp) first and make no URL of a refused key;
//   - `file_url(zone_id, key, UrlOption{"p320"})` or `get_storage(zone_id).access_url(key,
//     width)` give an absolute URL of the stored-file route; the key's characters other
//     than the unreserved ones and "/" are percent-encoded, so the URL names exactly
//     that file. They fail only with "parse file access_url failed" (a protocol or host
//     setting that makes no absolute URL).
// Both are pure functions of the configuration: safe from any thread, no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace roro_vor::file_storage {

// The thumbnail widths, smallest first; every asked width snaps onto one of them.
inline constexpr uint32_t kThumbnailWidths[] = {160, 320, 640, 960, 1280};

// The ladder width that a `thumbnail` query text asks for: "p" and a decimal number
// (one leading "+" allowed) snapped down onto the ladder; 160 for anything else.
uint32_t thumbnail_width(std::string_view thumbnail);
// "p" and `width` snapped down onto the ladder (widths below 320 give 160).
std::string thumbnail_name(uint32_t width);
// `width` snapped down onto the ladder.
uint32_t snap_width(uint32_t width);

// The token reply.
struct UploadTokenOut {
  std::string token;
  std::string key;
  std::string upload_url;
};
void to_json(nlohmann::json& j, const UploadTokenOut& out);

namespace local_store {

class Local {
 public:
  explicit Local(std::string zone_id) : zone_id_(std::move(zone_id)) {}
  const std::string& zone_id() const { return zone_id_; }

  // A fresh upload key with its token (valid kTokenLifetimeSeconds) and the absolute
  // upload URL. Stores nothing.
  base::Result<UploadTokenOut> new_upload_token() const;
  // The absolute URL of `store_key` in this zone's store, ending in "?" without a width
  // and in "?thumbnail=p<snapped width>" with one.
  base::Result<std::string> access_url(std::string_view store_key,
                                       std::optional<uint32_t> width) const;

 private:
  std::string zone_id_;
};

}  // namespace local_store

// The storage of a zone (the local store is the only backend).
local_store::Local get_storage(std::string_view zone_id);

// Options of `file_url`: the thumbnail name ("p1280"; empty means none).
struct UrlOption {
  std::string thumbnail;
};

// `access_url` of the zone's storage with the width `option` names: none without an
// option or with an empty name, the number after "p" when it reads as an unsigned 32-bit
// number, else 160.
base::Result<std::string> file_url(std::string_view zone_id, std::string_view store_key,
                                   const std::optional<UrlOption>& option = std::nullopt);

}  // namespace roro_vor::file_storage
