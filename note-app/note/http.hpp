#pragma once
// The note routes of the zone router: blocks, documents and their listing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/list.hpp"
#include "db/handle.hpp"
#include "kit/response.hpp"
#include "kit/state.hpp"
#include "kit/validate.hpp"
#include "note-app/dir/path.hpp"
#include "note-app/httpd/zone_param.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note/doc.hpp"
#include "note-app/zone/zone.hpp"
#include "user/passport_input.hpp"

namespace roro_vor::note::http {

namespace block_post_arg {
// 1 to 500 block versions.
struct Form {
  std::vector<block::block::BlockItem> items;
  static const tpls::validate::Schema<Form>& schema();
};
}  // namespace block_post_arg

namespace block_fetch_arg {
// 1 to 500 version keys.
struct Form {
  std::vector<std::string> keys;
  static const tpls::validate::Schema<Form>& schema();
};
struct Out {
  std::vector<block::block::BlockItem> items;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace block_fetch_arg

namespace doc_post_arg {
// 1 to 100 document versions.
struct Form {
  std::vector<doc::DocAddForm> items;
  static const tpls::validate::Schema<Form>& schema();
};
}  // namespace doc_post_arg

namespace doc_detail_arg {
// The note `id`; `ts` absent, 0 or negative reads the latest version, else the version
// created at `ts`; `html` asks for the rendered body of a block-based note.
struct Query {
  std::string id;
  std::optional<int64_t> ts;
  std::optional<bool> html;
  static const tpls::validate::Schema<Query>& schema();
};
struct Out {
  doc::DocItem doc;
  zone::zone::ZoneInfo zone;
  dir::path::DirPathString dir;
  // Left out when nothing was rendered; shared with the HTML cache.
  std::shared_ptr<const std::string> content_html;
};
void to_json(nlohmann::json& j, const Out& out);
}  // namespace doc_detail_arg

namespace doc_list_arg {
using Out = base::list::PageList<doc::DocListItem>;
}  // namespace doc_list_arg

using ZonePath = tpls::validate::ValidatedPath<httpd::ZoneIdPathParam>;

// POST "/note/block/post": one transaction; when an item fails, the items before it stay
// stored and the request answers the failure.
web::asio::awaitable<tpls::response::ApiReply<>> block_post(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<block_post_arg::Form> form);
// POST "/note/block/fetch".
web::asio::awaitable<tpls::response::ApiReply<block_fetch_arg::Out>> block_fetch(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<block_fetch_arg::Form> form);
// POST "/note/post": one transaction, serialised against the zone's other saves.
web::asio::awaitable<tpls::response::ApiReply<>> doc_post(
    user::passport::Passport me, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<doc_post_arg::Form> form);
// GET "/note/get": the envelope of a `doc_detail_arg::Out`, kept for a moment
// (note/reply_cache.hpp).
web::asio::awaitable<tpls::response::ApiTextReply> doc_detail(
    user::passport::Passport me, ZonePath zone,
    tpls::validate::ValidatedQuery<doc_detail_arg::Query> query, db::Handle db);
// GET "/note/list".
web::asio::awaitable<tpls::response::ApiReply<doc_list_arg::Out>> doc_list(
    user::passport::Passport me, ZonePath zone, tpls::validate::ValidatedQuery<doc::ListArgs> query,
    db::Handle db);

}  // namespace roro_vor::note::http
