/*
 * Serves the tag routes of a zone: each handler receives validated input, runs one NoteTag call on
 * a database executor and turns the result into a reply. Adding and removing share change_tags,
 * which builds the NoteTag and passes it to the handler's lambda; listing has its own path because
 * it returns data. The schemas set the limits, as NoteTag checks neither lengths nor ids itself.
 */
#include "note-app/note_tag/http.hpp"

#include "note-app/note_tag/tag.hpp"

namespace roro_vor::note_tag::http {
namespace {

// Shared by the add and remove forms, so a tag at the limit that was accepted for adding can also
// be named for removal.
constexpr uint64_t kTagMaxChars = 32;
constexpr std::string_view kTagMessage = "请输入正确的标签";

// Runs `change` on the zone's tags; {"code":"ok"} or its error.
template <class F>
web::asio::awaitable<tpls::response::ApiReply<>> change_tags(const db::Handle& db,
                                                             const std::string& zone_id, F change) {
  // `db` and `zone_id` are references held across this suspension; the handlers await the call at
  // once, so their own parameters outlive it.
  auto changed = co_await db.run([&](db::Executor& ex) {
    tag::NoteTag tags(ex, zone_id);
    return change(tags);
  });
  KIV_CO_TRY(std::move(changed));
  co_return tpls::response::RespBody<>{};
}

}  // namespace

const tpls::validate::Schema<TagsQuery>& TagsQuery::schema() {
  using namespace tpls::validate;
  // Built on the first call and reused by later ones; the initialisation of a local static is
  // thread-safe.
  static const auto s = Schema<TagsQuery>("TagsQuery").field("item_id", &TagsQuery::item_id, id());
  return s;
}

const tpls::validate::Schema<AddForm>& AddForm::schema() {
  using namespace tpls::validate;
  static const auto s =
      Schema<AddForm>("AddForm")
          .field("tag", &AddForm::tag,
                 length(1, kTagMaxChars).with_message(std::string(kTagMessage)))
          .field("note_id", &AddForm::note_id, id());
  return s;
}

const tpls::validate::Schema<RemoveTagForm>& RemoveTagForm::schema() {
  using namespace tpls::validate;
  static const auto s = Schema<RemoveTagForm>("RemoveTagForm")
                            .field("item_id", &RemoveTagForm::item_id, id())
                            .field("tag", &RemoveTagForm::tag, length(1, kTagMaxChars));
  return s;
}

void to_json(nlohmann::json& j, const Tags& tags) { j = nlohmann::json{{"tags", tags.tags}}; }

web::asio::awaitable<tpls::response::ApiReply<Tags>> tags(
    user::passport::Passport, ZonePath zone, tpls::validate::ValidatedQuery<TagsQuery> query,
    db::Handle db) {
  auto listed = co_await db.run([&](db::Executor& ex) {
    return tag::NoteTag(ex, zone->zone_id).tags(query->item_id);
  });
  Tags out;
  out.tags = KIV_CO_TRY(std::move(listed));
  co_return tpls::response::RespBody<Tags>{std::move(out)};
}

web::asio::awaitable<tpls::response::ApiReply<>> add_tag(
    user::passport::Passport, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<AddForm> form) {
  co_return co_await change_tags(
      db, zone->zone_id, [&](tag::NoteTag& tags) { return tags.add(form->tag, form->note_id); });
}

web::asio::awaitable<tpls::response::ApiReply<>> remove_tag(
    user::passport::Passport, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<RemoveTagForm> form) {
  // The form's `item_id` is the note id. Both arguments are strings, so swapping them would still
  // compile but match the wrong rows.
  co_return co_await change_tags(db, zone->zone_id, [&](tag::NoteTag& tags) {
    return tags.remove(form->tag, form->item_id);
  });
}

}  // namespace roro_vor::note_tag::http
