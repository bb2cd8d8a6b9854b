/*
 * Turns folder requests into calls on DirPath and path_details, and their results into JSON
 * replies. The schemas state what a body or query must satisfy, and the handlers take their inputs
 * through the validating wrapper types. Database work runs inside the function handed to db.run,
 * which supplies the executor. The handler awaits the result and then either leaves with its error
 * or wraps the value in a RespBody.
 */
#include "note-app/dir/http.hpp"

namespace roro_vor::dir::http {
namespace {

namespace v = tpls::validate;
using tpls::response::ApiReply;
using tpls::response::RespBody;

// Limits the whole text, slashes included, while kMaxName limits a single new name.
constexpr uint64_t kMaxNamePath = 128;
constexpr uint64_t kMaxName = 32;

// The empty text (the top level), or an id.
std::optional<tpls::validate::FieldError> empty_or_id(const std::string& value) {
  // Must come before the id check: move_dir passes the empty text on to mv, which reads it as the
  // top level.
  if (value.empty()) return std::nullopt;
  auto error = v::nanoid(value);
  if (error) error->params["value"] = value;
  return error;
}

// Runs `write(DirPath)` for the zone and answers {"code":"ok"} or its error.
template <class F>
web::asio::awaitable<ApiReply<>> reply_without_body(const db::Handle& db, F write,
                                                    const std::string& zone_id) {
  // `db`, `zone_id` and whatever `write` captured are references into the calling handler's frame,
  // so that handler has to stay suspended until this coroutine is done.
  base::Status done =
      co_await db.run([&](db::Executor& ex) { return write(path::DirPath(ex, zone_id)); });
  KIV_CO_TRY(std::move(done));
  co_return RespBody<>{};
}

}  // namespace

const v::Schema<CreateForm>& CreateForm::schema() {
  // Built on the first call, with the language guarding against concurrent first calls; later
  // calls return the same object, so the reference stays valid.
  static const auto s = v::Schema<CreateForm>("CreateForm")
                            .field("name_path", &CreateForm::name_path, v::length(1, kMaxNamePath))
                            .field("parent_id", &CreateForm::parent_id, v::id());
  return s;
}

void to_json(nlohmann::json& j, const CreateOut& out) {
  j = nlohmann::json{{"dir_id", out.dir_id}};
}

const v::Schema<rename_arg::Form>& rename_arg::Form::schema() {
  static const auto s = v::Schema<Form>("Form")
                            .field("new_name", &Form::new_name, v::length(1, kMaxName))
                            .field("id", &Form::id, v::id());
  return s;
}

const v::Schema<move_arg::Form>& move_arg::Form::schema() {
  static const auto s = v::Schema<Form>("Form")
                            .field("new_parent_id", &Form::new_parent_id, v::check(&empty_or_id))
                            .field("id", &Form::id, v::id());
  return s;
}

const v::Schema<list_dir_arg::Query>& list_dir_arg::Query::schema() {
  static const auto s = v::Schema<Query>("Query").field("id", &Query::id, v::id());
  return s;
}

void list_dir_arg::to_json(nlohmann::json& j, const Out& out) {
  // An empty folder still answers with the key: {"sub_dirs": []}.
  j = nlohmann::json::object();
  j["sub_dirs"] = out.sub_dirs;
}

const v::Schema<path_info_arg::Query>& path_info_arg::Query::schema() {
  static const auto s = v::Schema<Query>("Query").field("id", &Query::id, v::id());
  return s;
}

web::asio::awaitable<ApiReply<CreateOut>> create_dir(user::passport::Passport, ZonePath zone,
                                                     db::Handle db,
                                                     v::ValidatedJsonBody<CreateForm> form) {
  auto made = co_await db.run([&](db::Executor& ex) {
    return path::DirPath(ex, zone->zone_id).mk_all(form->parent_id, form->name_path);
  });
  CreateOut out;
  out.dir_id = KIV_CO_TRY(std::move(made));
  co_return RespBody<CreateOut>{std::move(out)};
}

web::asio::awaitable<ApiReply<>> rename(user::passport::Passport, ZonePath zone, db::Handle db,
                                        v::ValidatedJsonBody<rename_arg::Form> form) {
  // Awaiting here, instead of handing the awaitable back, keeps `form` and `zone` alive while the
  // lambda uses them by reference.
  co_return co_await reply_without_body(
      db, [&](path::DirPath tree) { return tree.rename(form->id, form->new_name); }, zone->zone_id);
}

web::asio::awaitable<ApiReply<>> move_dir(user::passport::Passport, ZonePath zone, db::Handle db,
                                          v::ValidatedJsonBody<move_arg::Form> form) {
  co_return co_await reply_without_body(
      db, [&](path::DirPath tree) { return tree.mv(form->id, form->new_parent_id); },
      zone->zone_id);
}

web::asio::awaitable<ApiReply<list_dir_arg::Out>> list_dir(
    user::passport::Passport, ZonePath zone, v::ValidatedQuery<list_dir_arg::Query> query,
    db::Handle db) {
  auto listed = co_await db.run(
      [&](db::Executor& ex) { return path::DirPath(ex, zone->zone_id).sub_dir(query->id); });
  list_dir_arg::Out out;
  out.sub_dirs = KIV_CO_TRY(std::move(listed));
  co_return RespBody<list_dir_arg::Out>{std::move(out)};
}

web::asio::awaitable<ApiReply<details::PathDetails>> path_info(
    user::passport::Passport, ZonePath zone, v::ValidatedQuery<path_info_arg::Query> query,
    db::Handle db) {
  auto found = co_await db.run(
      [&](db::Executor& ex) { return details::path_details(ex, zone->zone_id, query->id); });
  // On an error KIV_CO_TRY leaves the coroutine before a RespBody is built.
  co_return RespBody<details::PathDetails>{KIV_CO_TRY(std::move(found))};
}

}  // namespace roro_vor::dir::http
