#pragma once
// The folder API of the zone router: POST "/dir/create", "/dir/rename", "/dir/move",
// GET "/dir/list" and "/dir/info". Each handler reads its inputs (passport, zone id,
// database handle and body or query, in the route's order), and the zone router's guard
// checks that the zone is the user's before the handler runs; the handler then makes
// one folder call.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "note-app/dir/details.hpp"
#include "note-app/dir/path.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::dir::http {

using ZonePath = tpls::validate::ValidatedPath<httpd::ZoneIdPathParam>;

// The body of "/dir/create": `name_path` of 1 to 128 characters, its segments split at
// "/"; `parent_id` absent or null for the top level, else an id.
struct CreateForm {
  std::string name_path;
  std::optional<std::string> parent_id;
  static const tpls::validate::Schema<CreateForm>& schema();
};

// {"dir_id"}: the folder made for the first segment.
struct CreateOut {
  std::string dir_id;
};
void to_json(nlohmann::json& j, const CreateOut& out);

namespace rename_arg {
// `new_name` of 1 to 32 characters, stored as given; `id` of the folder.
struct Form {
  std::string new_name;
  std::string id;
  static const tpls::validate::Schema<Form>& schema();
};
}  // namespace rename_arg

namespace move_arg {
// `new_parent_id` empty for the top level, else an id; `id` of the folder.
struct Form {
  std::string new_parent_id;
  std::string id;
  static const tpls::validate::Schema<Form>& schema();
};
}  // namespace move_arg

namespace list_dir_arg {
// `id` absent for the top level; a key that is given must be an id, also when empty.
struct Query {
  std::optional<std::string> id;
  static const tpls::validate::Schema<Query>& schema();
};
// {"sub_dirs": [DirItem...]}.
struct Out {
  std::vector<path::DirItem> sub_dirs;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace list_dir_arg

namespace path_info_arg {
struct Query {
  std::string id;
  static const tpls::validate::Schema<Query>& schema();
};
}  // namespace path_info_arg

web::asio::awaitable<tpls::response::ApiReply<CreateOut>> create_dir(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<CreateForm> form);
web::asio::awaitable<tpls::response::ApiReply<>> rename(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<rename_arg::Form> form);
web::asio::awaitable<tpls::response::ApiReply<>> move_dir(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<move_arg::Form> form);
web::asio::awaitable<tpls::response::ApiReply<list_dir_arg::Out>> list_dir(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<list_dir_arg::Query> query, db::Handle db);
web::asio::awaitable<tpls::response::ApiReply<details::PathDetails>> path_info(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<path_info_arg::Query> query, db::Handle db);

}  // namespace roro_vor::dir::http
