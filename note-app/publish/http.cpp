#include "note-app/publish/http.hpp"

#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/note/block/render/render.hpp"
#include "note-app/note/full.hpp"
#include "note-app/publish/git_key.hpp"
#include "note-app/publish/render.hpp"
#include "web/runtime.hpp"

namespace roro_vor::publish::http {
namespace {

namespace v = tpls::validate;
using tpls::response::ApiReply;
using tpls::response::PageReply;
using tpls::response::RespBody;

constexpr std::string_view kUpdateTarget = "roro_vor::publish::publish";
constexpr std::string_view kNotFoundText = "发布资源";
constexpr std::string_view kViewNotFoundText = "publish";
constexpr std::string_view kCustomTemplates = "kivora_custom";
constexpr size_t kMaxSectionStem = 16;
constexpr std::string_view kSectionSuffix = ".html";

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<v::FieldError> section_rule(const std::string& section) {
  if (publish_view_arg::section_name_matches(section)) return std::nullopt;
  v::FieldError error;
  error.code = "regex";
  error.message = "invalid section name";
  return error;
}

// The template folders of `dir`, in the order the file system lists them.
base::Result<std::vector<config::OptionItem>> template_folders(const std::filesystem::path& dir) {
  std::vector<config::OptionItem> folders;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return base::Error("read template dir failed").caused_by(base::Error(ec.message()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Error("open template bundle failed").caused_by(base::Error(ec.message()));
    bool folder = it->is_directory(ec);
    if (ec) return base::Error("read tempates dir failed").caused_by(base::Error(ec.message()));
    if (!folder) continue;
    std::string name = it->path().filename().string();
    if (!base::valid_utf8(name)) return base::Error("not valid utf-8 template name");
    folders.push_back(config::OptionItem{name, name});
  }
  if (ec) return base::Error("open template bundle failed").caused_by(base::Error(ec.message()));
  return folders;
}

// The public page of `path` for `book`, or the 404 error for what the book does not
// publish. Runs on the blocking pool.
base::Result<std::string> view_page(db::Executor& ex, const publish_view_arg::Path& path,
                                    const publish_view_arg::Query& query) {
  auto details = KIV_TRY(publish::Publish(ex, "").fetch_details(path.book_id));
  if (!details || details->state != publish::PublishState::Read) {
    return base::Error(tpls::response::PageError::NotFound(std::string(kViewNotFoundText)));
  }
  const std::string zone_id = details->zone_id;
  const std::string refer = query.refer.value_or("");
  const std::string section = path.section();
  std::optional<std::string> note_id;
  if (section != publish_view_arg::default_section_id()) {
    note_id = section.substr(0, section.size() - kSectionSuffix.size());
  }
  auto factory = KIV_TRY(render::PublishFactory::create(std::move(*details)));
  if (note_id &&
      !KIV_TRY(share::section_readable(ex, zone_id, factory.publish().nav, *note_id, refer))) {
    return base::Error(tpls::response::PageError::NotFound(std::string(kViewNotFoundText)));
  }
  auto ctx = note::block::render::render::RenderContext::builder(zone_id)
                 .format(note::block::render::render::RenderFormat::Html)
                 .refer(refer)
                 .file_urls(note::full::local_file_urls())
                 .build();
  return factory.render_item(ex, ctx, note_id, 0);
}

}  // namespace

base::Error error_not_found() {
  return base::Error(tpls::response::PageError::NotFound(std::string(kNotFoundText)));
}

const v::Schema<publish_get_arg::Query>& publish_get_arg::Query::schema() {
  static const auto s = v::Schema<Query>("Query").field("id", &Query::id, v::id());
  return s;
}

const v::Schema<publish_update_arg::Qeury>& publish_update_arg::Qeury::schema() {
  static const auto s = v::Schema<Qeury>("Qeury").field("id", &Qeury::id, v::id());
  return s;
}

void publish_post_arg::to_json(nlohmann::json& j, const Out& out) {
  j = nlohmann::json{{"id", out.id}};
}

const v::Schema<state_get_arg::Query>& state_get_arg::Query::schema() {
  static const auto s = v::Schema<Query>("Query").field("id", &Query::id, v::id());
  return s;
}

void publish_template_options_args::to_json(nlohmann::json& j, const Out& out) {
  j = nlohmann::json::object();
  j["options"] = out.options;
}

std::string publish_view_arg::default_section_id() { return "index.html"; }

bool publish_view_arg::section_name_matches(std::string_view section) {
  if (!section.ends_with(kSectionSuffix)) return false;
  const std::string_view stem = section.substr(0, section.size() - kSectionSuffix.size());
  if (stem.empty() || stem.size() > kMaxSectionStem) return false;
  for (char c : stem) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

const v::Schema<publish_view_arg::Path>& publish_view_arg::Path::schema() {
  static const auto s = v::Schema<Path>("Path")
                            .field("user_name", &Path::user_name, v::length(5, 64))
                            .field("book_id", &Path::book_id, v::id())
                            .field("section_id", &Path::section_id, v::check(&section_rule));
  return s;
}

const v::Schema<publish_view_arg::Query>& publish_view_arg::Query::schema() {
  static const auto s = v::Schema<Query>("Query").field("refer", &Query::refer);
  return s;
}

web::asio::awaitable<ApiReply<publish_post_arg::Out>> publish_post(
    user::passport::Passport, ZonePath zone, db::Handle db,
    v::ValidatedJsonBody<publish::UpdateForm2> form) {
  auto added = co_await db.run(
      [&](db::Executor& ex) { return publish::Publish(ex, zone->zone_id).add(*form); });
  publish_post_arg::Out out;
  out.id = KIV_CO_TRY(std::move(added));
  co_return RespBody<publish_post_arg::Out>{std::move(out)};
}

web::asio::awaitable<ApiReply<>> publish_update(user::passport::Passport, ZonePath zone,
                                                v::ValidatedQuery<publish_update_arg::Qeury> query,
                                                db::Handle db,
                                                v::ValidatedJsonBody<publish::UpdateForm2> form) {
  KIV_DEBUG(kUpdateTarget, "update update form: {}",
            tpls::response::json_text(nlohmann::json(publish::loggable(*form))));
  auto updated = co_await db.run([&](db::Executor& ex) {
    return publish::Publish(ex, zone->zone_id).update(query->id, std::move(*form));
  });
  KIV_CO_TRY(std::move(updated));
  co_return RespBody<>{};
}

web::asio::awaitable<ApiReply<publish::PublishDetails>> publish_get(
    user::passport::Passport, ZonePath zone, v::ValidatedQuery<publish_get_arg::Query> query,
    db::Handle db) {
  auto fetched = co_await db.run(
      [&](db::Executor& ex) { return publish::Publish(ex, zone->zone_id).fetch(query->id); });
  auto details = KIV_CO_TRY(std::move(fetched));
  if (!details) co_return error_not_found();
  git_key::mask(details->config_html);
  co_return RespBody<publish::PublishDetails>{std::move(*details)};
}

web::asio::awaitable<ApiReply<base::list::PageList<publish::PublishListItem>>> publish_list(
    user::passport::Passport, ZonePath zone, v::ValidatedQuery<publish::ListArgs> query,
    db::Handle db) {
  auto listed = co_await db.run(
      [&](db::Executor& ex) { return publish::Publish(ex, zone->zone_id).publish_list(*query); });
  co_return RespBody<base::list::PageList<publish::PublishListItem>>{KIV_CO_TRY(std::move(listed))};
}

web::asio::awaitable<ApiReply<share::ShareContext>> state_get(
    user::passport::Passport, ZonePath zone, v::ValidatedQuery<state_get_arg::Query> query,
    db::Handle db) {
  auto fetched = co_await db.run(
      [&](db::Executor& ex) { return publish::Publish(ex, zone->zone_id).fetch_state(query->id); });
  auto state = KIV_CO_TRY(std::move(fetched));
  if (!state) co_return error_not_found();
  co_return RespBody<share::ShareContext>{
      KIV_CO_TRY(share::ShareContext::builder(query->id).state(state->state).build())};
}

web::asio::awaitable<ApiReply<publish_template_options_args::Out>> publish_template_options(
    user::passport::Passport) {
  auto listed = co_await web::spawn_blocking([]() -> base::Result<
                                                      publish_template_options_args::Out> {
    publish_template_options_args::Out out;
    out.options.push_back(config::OptionItem{"Kivora默认", std::string(config::kDefaultTemplates)});
    const auto dir = KIV_TRY(render::get_template_dir());
    KIV_TRY(base::utils::ensure_directory_ready(dir));
    for (auto& folder : KIV_TRY(template_folders(dir))) out.options.push_back(std::move(folder));
    return out;
  });
  co_return RespBody<publish_template_options_args::Out>{KIV_CO_TRY(std::move(listed))};
}

web::asio::awaitable<ApiReply<>> export_kivora_templates(user::passport::Passport) {
  auto written = co_await web::spawn_blocking([]() -> base::Status {
    const auto dir = KIV_TRY(render::get_template_dir());
    return render::PublishFactory::export_kivora_templates(dir / kCustomTemplates);
  });
  KIV_CO_TRY(std::move(written));
  co_return RespBody<>{};
}

web::asio::awaitable<PageReply<>> publish_view(user::passport::OptionPassport,
                                               v::ValidatedPath<publish_view_arg::Path> path,
                                               v::ValidatedQuery<publish_view_arg::Query> query,
                                               db::Handle db) {
  auto page = co_await db.run([&](db::Executor& ex) { return view_page(ex, *path, *query); });
  co_return web::make_reply(200, web::kTextHtmlUtf8, KIV_CO_TRY(std::move(page)));
}

}  // namespace roro_vor::publish::http
