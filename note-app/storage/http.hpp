#pragma once
// The file routes of the zone router: upload tokens, uploads into the local store,
// stored files with their thumbnails, and the redirect from a key to its URL.

#include <optional>
#include <string>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "note-app/storage/file.hpp"
#include "note-app/storage/local.hpp"
#include "note-app/storage/multipart.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::file_storage {

namespace http {

// Query of GET "/file/get".
struct FileGetQuery {
  std::string key;
  std::optional<std::string> thumbnail;

  static const tpls::validate::Schema<FileGetQuery>& schema() {
    static const auto s = tpls::validate::Schema<FileGetQuery>()
                              .field("key", &FileGetQuery::key, tpls::validate::length(16, 64))
                              .field("thumbnail", &FileGetQuery::thumbnail);
    return s;
  }
};

// POST "/file/upload/token": a fresh upload key, its token and the upload URL.
web::asio::awaitable<tpls::response::ApiReply<UploadTokenOut>> upload_token(
    user::passport::Passport me, tpls::validate::ValidatedPath<httpd::ZoneIdPathParam> zone);

// GET "/file/get": a 307 redirect to the access URL of `key` (with the thumbnail width
// asked for). The key is not looked up.
web::asio::awaitable<tpls::response::PageReply<tpls::response::RespRedirect>> file_get(
    user::passport::Passport me, tpls::validate::ValidatedPath<httpd::ZoneIdPathParam> zone,
    tpls::validate::ValidatedQuery<FileGetQuery> query);

}  // namespace http

namespace local_store::http {

// The text parts of an upload.
struct UploadForm {
  std::string key;
  std::string token;
  std::optional<std::string> file_name;

  static const tpls::validate::Schema<UploadForm>& schema() {
    static const auto s = tpls::validate::Schema<UploadForm>()
                              .field("key", &UploadForm::key)
                              .field("token", &UploadForm::token)
                              .field("file_name", &UploadForm::file_name);
    return s;
  }
};

// Path of GET "/storage/local/file/*file".
struct FileGetPathParam {
  std::string zone_id;
  std::string file;

  static const tpls::validate::Schema<FileGetPathParam>& schema() {
    static const auto s = tpls::validate::Schema<FileGetPathParam>()
                              .field("zone_id", &FileGetPathParam::zone_id, tpls::validate::id())
                              .field("file", &FileGetPathParam::file);
    return s;
  }
};

// Query of GET "/storage/local/file/*file".
struct FileGetQuery {
  std::optional<std::string> thumbnail;

  static const tpls::validate::Schema<FileGetQuery>& schema() {
    static const auto s =
        tpls::validate::Schema<FileGetQuery>().field("thumbnail", &FileGetQuery::thumbnail);
    return s;
  }
};

// POST "/storage/local/upload": the upload token is the credential (no passport). The
// file is kept at its store path, which must not exist yet, and recorded in `file`.
web::asio::awaitable<tpls::response::ApiReply<PutReturnForm>> upload_file(
    tpls::validate::ValidatedPath<httpd::ZoneIdPathParam> zone, db::Handle db,
    utils::multipart::MultipartBody body);

// GET "/storage/local/file/*file": the stored file, or for an image with a `thumbnail`
// query its thumbnail (made on first request). No passport: browsers load it as an
// image source. Replies carry "X-Content-Type-Options: nosniff", and types that a
// browser could run script in carry "Content-Security-Policy: sandbox".
web::asio::awaitable<tpls::response::PageReply<>> file_get(
    tpls::validate::ValidatedPath<FileGetPathParam> path,
    tpls::validate::ValidatedQuery<FileGetQuery> query);

// Whether a stored file of `content_type` is served without the sandbox policy: types
// a browser shows without running script in them.
bool passive_type(std::string_view content_type);

}  // namespace local_store::http

}  // namespace roro_vor::file_storage
