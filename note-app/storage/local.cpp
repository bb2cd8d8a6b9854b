/*
 * Makes upload tokens and absolute file URLs for a zone, with thumbnail widths held to a fixed
 * ladder. A name given to file_url becomes a number there, and access_url snaps it while writing
 * the query; thumbnail_width reads such a query text back with the same number parser. Local holds
 * just the zone id, and settings are read at the time of the call.
 */
#include "note-app/storage/local.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <charconv>

#include "note-app/configs.hpp"
#include "note-app/env/app.hpp"
#include "note-app/storage/keys.hpp"
#include "note-app/storage/token.hpp"

namespace roro_vor::file_storage {

namespace {

constexpr std::string_view kAccessUrlFailed = "parse file access_url failed";

// An unsigned 32-bit decimal number, one leading "+" allowed.
std::optional<uint32_t> read_u32(std::string_view text) {
  // The sign is dropped by hand because from_chars takes none for an unsigned type: "+320" gives
  // 320, while "++320" and "-1" fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be used up, so "320x" is refused, as is 4294967296, which overflows.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The key with every byte but the unreserved ones and "/" percent-encoded, so that "#",
// "?" or "%" in an uploaded name stay part of the path.
std::string encode_key(std::string_view key) {
  static constexpr auto kKept = boost::urls::unreserved_chars + '/';
  return boost::urls::encode(key, kKept);
}

}  // namespace

uint32_t snap_width(uint32_t width) {
  // Tried from the widest down: 1000 is below 1280 and yields 960. A width under 160 matches
  // nothing and is raised to 160.
  for (auto it = std::rbegin(kThumbnailWidths); it != std::rend(kThumbnailWidths); ++it) {
    if (width >= *it) return *it;
  }
  return kThumbnailWidths[0];
}

uint32_t thumbnail_width(std::string_view thumbnail) {
  if (thumbnail.empty() || thumbnail.front() != 'p') return kThumbnailWidths[0];
  auto n = read_u32(thumbnail.substr(1));
  return n ? snap_width(*n) : kThumbnailWidths[0];
}

std::string thumbnail_name(uint32_t width) { return "p" + std::to_string(snap_width(width)); }

void to_json(nlohmann::json& j, const UploadTokenOut& out) {
  j = nlohmann::json{{"key", out.key}, {"token", out.token}, {"upload_url", out.upload_url}};
}

namespace local_store {

base::Result<UploadTokenOut> Local::new_upload_token() const {
  const auto& config = CONFIG();
  if (!config.ok()) return config.error().context("encode upload policy failed");
  UploadTokenOut out;
  out.key = new_store_key();
  out.upload_url = env::app::resolve_url("/api/" + zone_id_ + "/storage/local/upload", true);
  // The token is made for this very key, so both must be returned together.
  TokenPolicy policy{unix_now() + kTokenLifetimeSeconds, zone_id_, std::string(kTokenScope)};
  out.token = make_upload_token(policy, out.key, config->app_secret);
  return out;
}

base::Result<std::string> Local::access_url(std::string_view store_key,
                                            std::optional<uint32_t> width) const {
  std::string text = env::app::resolve_url(
      "/api/" + zone_id_ + "/storage/local/file/" + encode_key(store_key), true);
  // The parse result only points into `text`, which must outlive it; `url` below takes its own
  // copy to edit.
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed || parsed->host().empty()) return base::Error(std::string(kAccessUrlFailed));
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  // The scheme's default port is left out, as a browser writes the URL.
  if ((url.scheme() == "http" && url.port() == "80") ||
      (url.scheme() == "https" && url.port() == "443")) {
    url.remove_port();
  }
  // An empty query still counts as present, which keeps the closing "?".
  url.set_encoded_query(width ? "thumbnail=" + thumbnail_name(*width) : std::string());
  return std::string(url.buffer());
}

}  // namespace local_store

local_store::Local get_storage(std::string_view zone_id) {
  return local_store::Local(std::string(zone_id));
}

base::Result<std::string> file_url(std::string_view zone_id, std::string_view store_key,
                                   const std::optional<UrlOption>& option) {
  std::optional<uint32_t> width;
  if (option && !option->thumbnail.empty()) {
    const std::string& name = option->thumbnail;
    std::optional<uint32_t> n;
    if (name.front() == 'p') n = read_u32(std::string_view(name).substr(1));
    // "p1000" passes on 1000, snapped later to 960; "320", lacking the "p", gives 160.
    width = n ? *n : kThumbnailWidths[0];
  }
  return get_storage(zone_id).access_url(store_key, width);
}

}  // namespace roro_vor::file_storage
