/*
 * Serves the storage endpoints: issuing upload tokens, redirecting to a file's URL and, for the
 * local store, receiving and sending the files themselves. An upload streams into a temporary
 * folder, is checked against its token, moved to its store path, measured there and then recorded
 * in the database. A download picks the stored file or a thumbnail and streams it with headers
 * that limit what a browser does with it. File system work is handed to the blocking pool, and the
 * coroutines wait for its result.
 */
#include "note-app/storage/http.hpp"

#include <filesystem>
#include <system_error>

#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/storage/image.hpp"
#include "note-app/storage/keys.hpp"
#include "note-app/storage/move.hpp"
#include "note-app/storage/sniff.hpp"
#include "note-app/storage/temp_dir.hpp"
#include "note-app/storage/token.hpp"
#include "web/body_stream.hpp"
#include "web/mime.hpp"
#include "web/runtime.hpp"

namespace roro_vor::file_storage {

namespace fs = std::filesystem;
using tpls::response::ApiReply;
using tpls::response::PageReply;
using tpls::response::RespBody;
using tpls::response::RespRedirect;
using tpls::validate::ValidatedPath;
using tpls::validate::ValidatedQuery;

namespace http {

web::asio::awaitable<ApiReply<UploadTokenOut>> upload_token(
    user::passport::Passport, ValidatedPath<httpd::ZoneIdPathParam> zone) {
  UploadTokenOut out = KIV_CO_TRY(get_storage(zone->zone_id).new_upload_token());
  KIV_DEBUG("roro_vor::file_storage::http", "upload token issued for key {}", out.key);
  co_return RespBody<UploadTokenOut>{std::move(out)};
}

web::asio::awaitable<PageReply<RespRedirect>> file_get(user::passport::Passport,
                                                       ValidatedPath<httpd::ZoneIdPathParam> zone,
                                                       ValidatedQuery<FileGetQuery> query) {
  // Stays empty when the query names no thumbnail, which asks the storage for the URL without a
  // width.
  std::optional<uint32_t> width;
  if (query->thumbnail) width = thumbnail_width(*query->thumbnail);
  std::string url = KIV_CO_TRY(get_storage(zone->zone_id).access_url(query->key, width));
  co_return RespRedirect(url);
}

}  // namespace http

namespace local_store::http {

namespace {

constexpr std::string_view kTarget = "roro_vor::file_storage::local_store::http";

using utils::TempDir;

base::Error io_error(const std::error_code& ec) { return base::Error(ec.message()); }

// Steps of an upload after its body was read into the temporary folder, up to the
// row: the token checked and bound to the zone, the file moved to its store path and
// measured.
base::Result<PutReturnForm> store_parts(const std::string& zone_id,
                                        base::Result<utils::multipart::RawMultipart> raw,
                                        TempDir& temp, const fs::path& temp_file) {
  utils::multipart::RawMultipart parts = KIV_TRY(std::move(raw));
  auto [file, form] = KIV_TRY(utils::multipart::extract_multipart<UploadForm>(std::move(parts)));
  if (!file) return base::Error("not file uploaded");
  if (!form) return base::Error("invalid parameters");
  TokenPolicy policy = KIV_TRY(UploadTokenBundle::restore(form->key, form->token));
  // The policy restored from the token must name the zone of the request path, so a token issued
  // for one zone cannot store into another.
  if (policy.zone_id != zone_id || policy.scope != kTokenScope) {
    return base::Error("invalid upload token");
  }
  PutReturnForm out;
  out.name = file->file_name.value_or("");
  out.ext = out.name.empty() ? std::string() : base::utils::file_ext(out.name);
  // The extension comes from the uploaded name, the rest of the key from the form. An upload
  // without a name is stored under the key alone.
  out.store_key = form->key + out.ext;
  const fs::path path = KIV_TRY(get_store_path(zone_id, out.store_key, true));
  // A key already stored (its token presented again) is refused: replacing the file
  // would leave the earlier row describing content that is gone.
  KIV_TRY(utils::move_file(temp_file, path).context("move uploaded file failed"));
  // Has to follow the move, because temp_file lies inside this folder.
  KIV_TRY(temp.close());
  // From here on the file is read at its store path, as the temporary one no longer exists.
  out.hash = KIV_TRY(base::utils::sha256_file(path));
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return io_error(ec).context("fetch file size failed");
  out.size = static_cast<uint64_t>(size);
  out.mime = KIV_TRY(utils::multipart::detect_mime(path)).value_or("");
  // Width and height stay 0 for other types, including an undetected one, whose mime is the empty
  // string. An image that cannot be measured fails the upload.
  if (out.mime.starts_with("image/")) {
    auto dim = KIV_TRY(image::image_dim(path).context("fetch image size failed"));
    out.width = dim.width;
    out.height = dim.height;
  }
  return out;
}

// `store_parts`, and the temporary folder removed whatever became of the upload: on
// the blocking pool, where this runs, not on an I/O thread.
base::Result<PutReturnForm> store_upload(const std::string& zone_id,
                                         base::Result<utils::multipart::RawMultipart> raw,
                                         TempDir& temp, const fs::path& temp_file) {
  // The result is held and not unwrapped with KIV_TRY, since an early return here would skip the
  // discard below.
  auto stored = store_parts(zone_id, std::move(raw), temp, temp_file);
  temp.discard();
  return stored;
}

// The file a stored-file request sends: the stored file, or its thumbnail (made when
// missing).
base::Result<fs::path> file_to_send(const std::string& zone_id, const std::string& file_path,
                                    std::string_view content_type,
                                    const std::optional<std::string>& thumbnail) {
  fs::path store_path = KIV_TRY(get_store_path(zone_id, file_path, false));
  std::error_code ec;
  // With an error code this returns false and does not throw, so a missing path and a folder both
  // end as not found.
  if (!fs::is_regular_file(store_path, ec)) {
    return base::Error(tpls::response::PageError::NotFound("file " + file_path));
  }
  KIV_INFO(kTarget, "file key: {}", file_path);
  // A thumbnail request for anything but an image is ignored and the stored file itself is sent.
  // The type was derived from the file name, not from the content.
  if (!(content_type.size() >= 6 && content_type.starts_with("image/") && thumbnail)) {
    return store_path;
  }
  const uint32_t width = thumbnail_width(*thumbnail);
  fs::path thumb = KIV_TRY(get_thumbnail_path(file_path, thumbnail_name(width)));
  // symlink_status does not follow links, so a link at this path counts as present too. A
  // thumbnail already there is sent without being made again.
  if (fs::exists(fs::symlink_status(thumb, ec))) return thumb;
  KIV_TRY(base::utils::ensure_file_path_ready(thumb));
  KIV_TRY(image::make_thumbnail(store_path, thumb, width));
  return thumb;
}

}  // namespace

// Tells types a browser merely displays or plays from those that can run script. SVG may contain
// script, so it is ruled out before the "image/" prefix would accept it: "image/png" is passive,
// "image/svg+xml" and "text/html" are not.
bool passive_type(std::string_view type) {
  if (type == "image/svg+xml") return false;
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/") ||
         type.starts_with("font/") || type == "application/pdf" ||
         type == "application/octet-stream";
}

web::asio::awaitable<ApiReply<PutReturnForm>> upload_file(
    ValidatedPath<httpd::ZoneIdPathParam> zone, db::Handle db,
    utils::multipart::MultipartBody body) {
  const std::string zone_id = zone->zone_id;
  auto made = co_await web::spawn_blocking([] { return TempDir::create(); });
  TempDir temp = KIV_CO_TRY(std::move(made));
  const fs::path temp_file = temp.path() / base::utils::kiv_nanoid();
  // The body goes from the connection to the temporary file piece by piece.
  utils::multipart::MultipartReader reader(body.boundary, temp_file);
  // A failed receive is not unwrapped here but passed on as it is, so that store_upload still
  // removes the temporary folder on the blocking pool.
  auto raw = co_await utils::multipart::receive_multipart(body, reader);
  // Capturing by reference works because this coroutine is suspended until the call ends, which
  // keeps its locals alive.
  auto kept = co_await web::spawn_blocking(
      [&] { return store_upload(zone_id, std::move(raw), temp, temp_file); });
  PutReturnForm stored = KIV_CO_TRY(std::move(kept));
  auto inserted =
      co_await db.run([&](db::Executor& ex) { return file::File(ex, zone_id).insert(stored); });
  PutReturnForm reply = KIV_CO_TRY(std::move(inserted));
  co_return RespBody<PutReturnForm>{std::move(reply)};
}

web::asio::awaitable<PageReply<>> file_get(ValidatedPath<FileGetPathParam> path,
                                           ValidatedQuery<FileGetQuery> query) {
  std::string file_path = path->file;
  // One leading slash is removed, so "/a/b.png" and "a/b.png" name the same file.
  if (!file_path.empty() && file_path.front() == '/') file_path.erase(0, 1);
  const std::string content_type(web::mime::from_path(file_path));
  auto chosen = co_await web::spawn_blocking(
      [&] { return file_to_send(path->zone_id, file_path, content_type, query->thumbnail); });
  fs::path send = KIV_CO_TRY(std::move(chosen));
  auto opened = co_await web::open_file_body(send.string());
  auto stream = KIV_CO_TRY(std::move(opened));
  web::Response res(200);
  res.headers().set("Content-Type", content_type);
  // Keeps the browser to the declared type, so content that looks like HTML is not treated as a
  // page.
  res.headers().set("X-Content-Type-Options", "nosniff");
  // Types such as HTML still open, but sandboxed: their scripts do not run and the page gets an
  // origin of its own, apart from the application's.
  if (!passive_type(content_type)) res.headers().set("Content-Security-Policy", "sandbox");
  res.set_stream(std::move(stream));
  co_return res;
}

}  // namespace local_store::http

}  // namespace roro_vor::file_storage
