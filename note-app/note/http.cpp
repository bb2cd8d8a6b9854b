#include "note-app/note/http.hpp"

#include <algorithm>

#include "note-app/dir/details.hpp"
#include "note-app/note/full.hpp"
#include "note-app/note/html_cache.hpp"
#include "note-app/note/reply_cache.hpp"

namespace roro_vor::note::http {
namespace {

constexpr uint64_t kMaxBlockItems = 500;
constexpr uint64_t kMaxDocItems = 100;

}  // namespace

namespace block_post_arg {
const tpls::validate::Schema<Form>& Form::schema() {
  using namespace tpls::validate;
  static const auto s = Schema<Form>("Form").field("items", &Form::items, length(1, kMaxBlockItems));
  return s;
}
}  // namespace block_post_arg

namespace block_fetch_arg {
const tpls::validate::Schema<Form>& Form::schema() {
  using namespace tpls::validate;
  static const auto s = Schema<Form>("Form").field("keys", &Form::keys, length(1, kMaxBlockItems));
  return s;
}
void to_json(nlohmann::json& j, const Out& out) { j = nlohmann::json{{"items", out.items}}; }
}  // namespace block_fetch_arg

namespace doc_post_arg {
const tpls::validate::Schema<Form>& Form::schema() {
  using namespace tpls::validate;
  static const auto s = Schema<Form>("Form").field("items", &Form::items, length(1, kMaxDocItems));
  return s;
}
}  // namespace doc_post_arg

namespace doc_detail_arg {
const tpls::validate::Schema<Query>& Query::schema() {
  using namespace tpls::validate;
  static const auto s = Schema<Query>("Query")
                            .field("id", &Query::id, tpls::validate::id())
                            .field("ts", &Query::ts)
                            .field("html", &Query::html);
  return s;
}
void to_json(nlohmann::json& j, const Out& out) {
  j = nlohmann::json{{"doc", out.doc}, {"zone", out.zone}, {"dir", out.dir}};
  if (out.content_html) j["content_html"] = *out.content_html;
}
}  // namespace doc_detail_arg

web::asio::awaitable<tpls::response::ApiReply<>> block_post(
    user::passport::Passport, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<block_post_arg::Form> form) {
  // The trees are read before the transaction, so the writer only runs statements. The
  // transaction commits what was stored before a failing item; the failure is answered
  // after the commit.
  const auto prepared = block::block::PreparedBlocks::of(form->items);
  auto committed = co_await db.transaction([&](db::Executor& tx) -> base::Result<base::Status> {
    return block::block::Block(tx, zone->zone_id).insert(prepared);
  });
  base::Status stored = KIV_CO_TRY(std::move(committed));
  KIV_CO_TRY(std::move(stored));
  co_return tpls::response::RespBody<>{};
}

web::asio::awaitable<tpls::response::ApiReply<block_fetch_arg::Out>> block_fetch(
    user::passport::Passport, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<block_fetch_arg::Form> form) {
  auto fetched = co_await db.read([&](db::Executor& ex) {
    return block::block::Block(ex, zone->zone_id).fetch(form->keys);
  });
  block_fetch_arg::Out out;
  out.items = KIV_CO_TRY(std::move(fetched));
  co_return tpls::response::RespBody<block_fetch_arg::Out>{std::move(out)};
}

web::asio::awaitable<tpls::response::ApiReply<>> doc_post(
    user::passport::Passport, ZonePath zone, db::Handle db,
    tpls::validate::ValidatedJsonBody<doc_post_arg::Form> form) {
  auto saved = co_await db.transaction([&](db::Executor& tx) {
    return doc::Doc(tx, zone->zone_id).insert(form->items);
  });
  KIV_CO_TRY(std::move(saved));
  co_return tpls::response::RespBody<>{};
}

web::asio::awaitable<tpls::response::ApiTextReply> doc_detail(
    user::passport::Passport, ZonePath zone,
    tpls::validate::ValidatedQuery<doc_detail_arg::Query> query, db::Handle db) {
  const bool html = query->html.value_or(false);
  const int64_t ts = query->ts.value_or(0);
  // The whole reply of a read made a moment ago, while nothing was written since: see
  // note/reply_cache.hpp. The generation is read before the reads of a fresh reply.
  auto& replies = reply_cache::REPLY_CACHE();
  const std::string file_base = html ? full::file_url_base() : std::string();
  std::string reply_key = reply_cache::ReplyCache::key(
      {"note/get", zone->zone_id, query->id, std::to_string(std::max<int64_t>(ts, 0)),
       html ? "html" : "data", file_base});
  const uint64_t generation = db.write_generation();
  if (auto kept = replies.get(reply_key, generation)) {
    co_return tpls::response::EnvelopeText{std::move(kept)};
  }
  const auto began = replies.now();

  doc_detail_arg::Out out;
  auto& cache = html_cache::HTML_CACHE();
  // The blocks of a body to render when its HTML is not cached; the render itself runs
  // after the database work, so that it does not hold one of the database's few workers.
  std::optional<full::BodyBlocks> to_render;
  std::string cache_key;
  auto read = co_await db.read([&](db::Executor& ex) -> base::Status {
    doc::Doc docs(ex, zone->zone_id);
    // With HTML asked for, the body is read only when it is needed: a rendered body's
    // `data` is null in the reply.
    auto found = KIV_TRY(html ? docs.fetch_head(query->id, ts) : docs.fetch(query->id, ts));
    if (!found) return base::Error("not found");
    auto details = KIV_TRY(dir::details::path_details(ex, zone->zone_id, found->path_id));
    out.doc = std::move(*found);
    out.zone = std::move(details.zone);
    out.dir = std::move(details.path);
    if (!html) return {};
    if (out.doc.category != doc::kDocCatelog) {
      out.doc.data = KIV_TRY(docs.fetch_data(out.doc.id, out.doc.create_at));
      return {};
    }
    cache_key = full::reading_html_key(zone->zone_id, out.doc);
    out.content_html = cache.get(cache_key);
    if (out.content_html) return {};
    const nlohmann::json body = KIV_TRY(docs.fetch_data(out.doc.id, out.doc.create_at));
    to_render = KIV_TRY(full::fetch_body_blocks(ex, zone->zone_id, body));
    return {};
  });
  KIV_CO_TRY(std::move(read));
  if (to_render) {
    auto ctx = full::RenderContext::builder(zone->zone_id)
                   .current_note_id(query->id)
                   .for_public(false)
                   .file_urls(full::local_file_urls())
                   .build();
    KIV_CO_TRY(full::render_body_blocks(*to_render, ctx));
    out.content_html = std::make_shared<const std::string>(KIV_CO_TRY(ctx.take_output()));
    if (to_render->complete()) cache.put(std::move(cache_key), out.content_html);
  }
  std::string text =
      tpls::response::envelope_text(tpls::response::RespBody<doc_detail_arg::Out>{std::move(out)});
  co_return tpls::response::EnvelopeText{
      replies.put(std::move(reply_key), generation, began, std::move(text))};
}

web::asio::awaitable<tpls::response::ApiReply<doc_list_arg::Out>> doc_list(
    user::passport::Passport, ZonePath zone, tpls::validate::ValidatedQuery<doc::ListArgs> query,
    db::Handle db) {
  auto page = co_await db.read(
      [&](db::Executor& ex) { return doc::Doc(ex, zone->zone_id).doc_list(*query); });
  co_return tpls::response::RespBody<doc_list_arg::Out>{KIV_CO_TRY(std::move(page))};
}

}  // namespace roro_vor::note::http
