/*
 * Declares the inputs, the list reply and the coroutine handlers of the tag routes. Handlers take
 * their validated wrappers and the database handle by value, so these live in the coroutine frame
 * across suspensions.
 */
#pragma once
// GET "/tag/list", POST "/tag/add" and POST "/tag/remove" of the zone router.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::note_tag::http {

struct TagsQuery {
  // The id of the note whose tags are listed; AddForm calls the same thing `note_id`.
  std::string item_id;
  static const tpls::validate::Schema<TagsQuery>& schema();
};

struct AddForm {
  // 1 to 32 long; a tag outside that range is answered with a message of its own.
  std::string tag;
  std::string note_id;
  static const tpls::validate::Schema<AddForm>& schema();
};

struct RemoveTagForm {
  std::string item_id;
  std::string tag;
  static const tpls::validate::Schema<RemoveTagForm>& schema();
};

struct Tags {
  // Empty for a note without tags, which is sent as an empty array.
  std::vector<std::string> tags;
};
void to_json(nlohmann::json& j, const Tags& tags);

using ZonePath = tpls::validate::ValidatedPath<httpd::ZoneIdPathParam>;

web::asio::awaitable<tpls::response::ApiReply<Tags>> tags(
    user::passport::Passport me, ZonePath zone, tpls::validate::ValidatedQuery<TagsQuery> query,
    db::Handle db);
web::asio::awaitable<tpls::response::ApiReply<>> add_tag(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<AddForm> form);
web::asio::awaitable<tpls::response::ApiReply<>> remove_tag(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<RemoveTagForm> form);

}  // namespace roro_vor::note_tag::http
