#pragma once
// The publication routes: the records and the book list of a zone (zone router), the
// sharing state (zone router), the template folder routes ("/api" router, signed-in
// callers only) and the public view of a shared book (root router).

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/list.hpp"
#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "note-app/publish/config.hpp"
#include "note-app/publish/publish.hpp"
#include "note-app/publish/share.hpp"
#include "note-app/storage/multipart.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::publish::http {

using ZonePath = tpls::validate::ValidatedPath<httpd::ZoneIdPathParam>;

// The not-found error of a missing publication: "E404" with "发布资源".
base::Error error_not_found();

namespace publish_get_arg {
struct Query {
  std::string id;
  static const tpls::validate::Schema<Query>& schema();
};
}  // namespace publish_get_arg

namespace publish_update_arg {
struct Qeury {
  std::string id;
  static const tpls::validate::Schema<Qeury>& schema();
};
}  // namespace publish_update_arg

namespace publish_post_arg {
struct Out {
  std::string id;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace publish_post_arg

namespace state_get_arg {
struct Query {
  std::string id;
  static const tpls::validate::Schema<Query>& schema();
};
}  // namespace state_get_arg

namespace publish_template_options_args {
struct Out {
  std::vector<config::OptionItem> options;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace publish_template_options_args

namespace export_arg {
// The body of "/publish/export": the publication and "Html" or "Markdown".
struct Form {
  std::string id;
  std::string format;
  static const tpls::validate::Schema<Form>& schema();
};
// The reply: the folder the pages went to, the export's name and the formula image
// jobs (image path -> formula source).
struct Out {
  std::string save_dir;
  std::string export_name;
  std::map<std::string, std::string> katext_map;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace export_arg

namespace stuff_image_arg {
// The text parts of "/publish/export/stuff/upload".
struct Form {
  std::string save_name;
  std::string output_path;
  static const tpls::validate::Schema<Form>& schema();
};

// The file an upload may write: `output_path` inside the export folder `save_name` of
// `document_dir`, resolved, completed by `file_name` when it names a folder. Refuses a
// `save_name` that is not one plain name of an existing folder directly under
// `document_dir` (a link to a folder elsewhere is none), or is one of `reserved`
// (compared canonical), a target outside the
// folder, and a target without an image extension: "invalid output path".
base::Result<std::filesystem::path> upload_target(
    const std::filesystem::path& document_dir, const std::vector<std::filesystem::path>& reserved,
    const Form& form, const std::optional<std::string>& file_name);
}  // namespace stuff_image_arg

namespace publish_view_arg {
// The section of the route without one.
std::string default_section_id();
// 1 to 16 ASCII letters or digits, then ".html".
bool section_name_matches(std::string_view section);

struct Path {
  std::optional<std::string> user_name;
  std::string book_id;
  // Absent on the route without a section.
  std::optional<std::string> section_id;
  static const tpls::validate::Schema<Path>& schema();
  // The section, or the default one.
  std::string section() const { return section_id.value_or(default_section_id()); }
};
struct Query {
  std::optional<std::string> refer;
  static const tpls::validate::Schema<Query>& schema();
};
}  // namespace publish_view_arg

// POST "/publish/add": a new private publication; {"id"}.
web::asio::awaitable<tpls::response::ApiReply<publish_post_arg::Out>> publish_post(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<publish::UpdateForm2> form);

// POST "/publish/update": {"code":"ok"} whether or not a row matched.
web::asio::awaitable<tpls::response::ApiReply<>> publish_update(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<publish_update_arg::Qeury> query, db::Handle db,
    tpls::validate::ValidatedJsonBody<publish::UpdateForm2> form);

// GET "/publish/get": the publication, its git key masked.
web::asio::awaitable<tpls::response::ApiReply<publish::PublishDetails>> publish_get(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<publish_get_arg::Query> query, db::Handle db);

// GET "/publish/list": one page of the zone's publications.
web::asio::awaitable<tpls::response::ApiReply<base::list::PageList<publish::PublishListItem>>>
publish_list(user::passport::Passport me, ZonePath zone,
             tpls::validate::ValidatedQuery<publish::ListArgs> query, db::Handle db);

// GET "/publish/state/get": the sharing context.
web::asio::awaitable<tpls::response::ApiReply<share::ShareContext>> state_get(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<state_get_arg::Query> query, db::Handle db);

// POST "/publish/export": the book written to a folder of the document directory (or
// pushed to its git remote); {save_dir, export_name, katext_map}.
web::asio::awaitable<tpls::response::ApiReply<export_arg::Out>> publish_export(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<export_arg::Form> form);

// POST "/publish/export/stuff/upload": one image file put into an export folder.
web::asio::awaitable<tpls::response::ApiReply<>> stuff_image_upload(
    user::passport::Passport me, ZonePath zone, utils::multipart::MultipartBody body);

// POST "/:zone_id/publish/templates/options": the built-in set, then every template
// folder. The zone segment is not read.
web::asio::awaitable<tpls::response::ApiReply<publish_template_options_args::Out>>
publish_template_options(user::passport::Passport me);

// POST "/:zone_id/publish/templates/export_kivora": the built-in set written into the
// template folder "kivora_custom".
web::asio::awaitable<tpls::response::ApiReply<>> export_kivora_templates(
    user::passport::Passport me);

// GET "/view/:book_id/:section_id" and "/view/:book_id/": a page of a shared book, for
// anyone; the 404 page for a missing or private book and for a note the book does not
// publish.
web::asio::awaitable<tpls::response::PageReply<>> publish_view(
    user::passport::OptionPassport me, tpls::validate::ValidatedPath<publish_view_arg::Path> path,
    tpls::validate::ValidatedQuery<publish_view_arg::Query> query, db::Handle db);

}  // namespace roro_vor::publish::http
