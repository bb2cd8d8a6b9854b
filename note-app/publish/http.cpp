/*
 * Request handlers for publications, with the rules that check their input. A handler receives
 * parameters that were already checked against the schemas defined here, does its blocking work
 * through db.run or web::spawn_blocking, and turns the result into a reply or an error. Exporting
 * and uploading work as a pair: publish_export writes a folder under the document directory and
 * returns its name, and stuff_image_upload later adds pictures to a folder named that way. The
 * public view takes another path, through view_page, where the stored state of the book decides
 * whether a page is served.
 */
#include "note-app/publish/http.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/configs.hpp"
#include "note-app/env/app.hpp"
#include "note-app/note/block/render/render.hpp"
#include "note-app/note/full.hpp"
#include "note-app/publish/export.hpp"
#include "note-app/publish/git_key.hpp"
#include "note-app/publish/render.hpp"
#include "note-app/storage/move.hpp"
#include "note-app/storage/sniff.hpp"
#include "note-app/storage/temp_dir.hpp"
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
// section_name_matches tests for this suffix and view_page cuts it off again, so both must go on
// using the same constant.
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
    // is_directory follows links, so a link to a folder counts as a template folder too, while
    // plain files are passed over.
    bool folder = it->is_directory(ec);
    if (ec) return base::Error("read tempates dir failed").caused_by(base::Error(ec.message()));
    if (!folder) continue;
    std::string name = it->path().filename().string();
    // The names end up in a JSON reply, which has to be UTF-8. One name that is not fails the
    // whole listing instead of being left out.
    if (!base::valid_utf8(name)) return base::Error("not valid utf-8 template name");
    folders.push_back(config::OptionItem{name, name});
  }
  // When increment fails, the iterator becomes the end iterator and the loop stops without running
  // its body again. This check tells such a broken listing from a complete one.
  if (ec) return base::Error("open template bundle failed").caused_by(base::Error(ec.message()));
  return folders;
}

// The public page of `path` for `book`, or the 404 error for what the book does not
// publish. Runs on the blocking pool.
base::Result<std::string> view_page(db::Executor& ex, const publish_view_arg::Path& path,
                                    const publish_view_arg::Query& query) {
  auto details = KIV_TRY(publish::Publish(ex, "").fetch_details(path.book_id));
  // Only the state Read is served. A book in another state gives the same error as a missing one,
  // so the reply does not reveal that it exists.
  if (!details || details->state != publish::PublishState::Read) {
    return base::Error(tpls::response::PageError::NotFound(std::string(kViewNotFoundText)));
  }
  // Copied here because details is moved into the factory below. The zone comes from the book
  // itself, as the public route carries none.
  const std::string zone_id = details->zone_id;
  const std::string refer = query.refer.value_or("");
  const std::string section = path.section();
  std::optional<std::string> note_id;
  if (section != publish_view_arg::default_section_id()) {
    // The route's rule has already required the suffix, so the subtraction cannot wrap: "aB3.html"
    // gives the note id "aB3". For the default section note_id stays empty, which is how
    // render_item is asked for the page that belongs to no single note.
    note_id = section.substr(0, section.size() - kSectionSuffix.size());
  }
  auto factory = KIV_TRY(render::PublishFactory::create(std::move(*details)));
  // A note has to pass this test against the book's navigation before anything is rendered. The
  // page without a note skips it, since there is no id to look up.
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

// Accepts exactly what parse_format accepts. publish_export relies on this when it dereferences
// the parsed format without testing it.
std::optional<v::FieldError> format_rule(const std::string& format) {
  if (note::block::render::render::parse_format(format)) return std::nullopt;
  v::FieldError error;
  error.code = "enum";
  error.message = "unknown variant, expected `Html` or `Markdown`";
  return error;
}

namespace fs = std::filesystem;

base::Error invalid_output_path() { return base::Error("invalid output path"); }

// One name of a folder entry: not empty, ".", "..", and without "/", "\" or NUL.
bool plain_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would end before it and a name containing NUL would pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool image_extension(const fs::path& target) {
  // Only the last suffix counts, without regard to case: "a.PNG" passes and "a.png.txt" does not.
  // A name without a suffix gives an empty string and is refused.
  std::string ext = target.extension().string();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view known :
       {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".ico", ".avif", ".tif", ".tiff"}) {
    if (ext == known) return true;
  }
  return false;
}

// `path` resolved: its deepest existing folder made canonical and the remaining names
// appended, which must be plain (a target may not exist yet).
base::Result<fs::path> resolve_target(const fs::path& path) {
  // Names are collected from the end of the path upwards. If only "/d/book" exists,
  // "/d/book/img/f.png" yields "f.png" and then "img", and the last loop appends them in reverse
  // to rebuild the order.
  std::vector<fs::path> rest;
  fs::path existing = path;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and stops the
  // climb. canonical then fails on it, and a file is not created through the link.
  while (!fs::exists(fs::symlink_status(existing, ec))) {
    if (!existing.has_relative_path()) return base::Error("no existing folder above the target");
    const std::string name = existing.filename().string();
    // A path ending in a separator has an empty last name. It is skipped, and parent_path removes
    // the separator on the next step.
    if (!name.empty()) {
      // A ".." among the names that do not exist yet cannot be resolved by canonical, so it is
      // refused here. One within the existing part is resolved and then judged by the caller's
      // containment test.
      if (!plain_name(name))
        return invalid_output_path().caused_by(base::Error("prefix not found"));
      rest.push_back(existing.filename());
    }
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return base::Error(ec.message());
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
  return resolved;
}

// The folders an upload must never write into, beside those of the document directory's
// own: the support folder and the folder of an SQLite database.
std::vector<fs::path> reserved_folders() {
  std::vector<fs::path> out;
  const auto& config = CONFIG();
  if (!config.ok()) return out;
  if (!config->support_dir.empty()) out.emplace_back(config->support_dir);
  std::string_view url = config->database_url;
  if (url.starts_with("sqlite://")) {
    url.remove_prefix(9);
    url = url.substr(0, url.find('?'));
    if (!url.empty()) out.push_back(fs::path(std::string(url)).parent_path());
  }
  return out;
}

// The checks and the move of one upload, after its body was read. Blocking.
base::Status store_stuff_image(base::Result<utils::multipart::RawMultipart> raw,
                               utils::TempDir& temp, const fs::path& temp_file) {
  // The result of receiving the body is unwrapped here and not in the handler, so a failed upload
  // also returns to the point where the temporary folder is discarded.
  auto parts = KIV_TRY(std::move(raw));
  auto [file, form] =
      KIV_TRY(utils::multipart::extract_multipart<stuff_image_arg::Form>(std::move(parts)));
  if (!file) return base::Error("not file uploaded");
  if (!form) return base::Error("invalid parameters");
  // The target is settled before the content is examined. upload_target only reads the file
  // system, so a refusal here leaves the export folder as it was.
  const fs::path target = KIV_TRY(stuff_image_arg::upload_target(
      env::app::document_dir(), reserved_folders(), *form, file->file_name));
  auto mime = KIV_TRY(utils::multipart::detect_mime(temp_file));
  // The type is detected from the temporary file, separately from the extension test on the target
  // name. SVG also begins with "image/", but it is a document that can carry script, so it needs
  // its own exclusion.
  if (!mime || !mime->starts_with("image/") || *mime == "image/svg+xml") {
    return base::Error("invalid image file");
  }
  // Comes after all the checks, so that a refused upload prepares nothing in the export folder.
  KIV_TRY(base::utils::ensure_file_path_ready(target));
  // The upload replaces an image already there (a formula drawn again); never a folder
  // or a link, which `upload_target` has resolved away.
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);
    if (ec) {
      return base::Error("move uploaded file failed").caused_by(base::Error(ec.message()));
    }
  }
  KIV_TRY(utils::move_file(temp_file, target).context("move uploaded file failed"));
  // Reached only after the move has succeeded. A failure to close the temporary folder is
  // therefore reported even though the image is already in place.
  return temp.close();
}

}  // namespace

base::Result<fs::path> stuff_image_arg::upload_target(const fs::path& document_dir,
                                                      const std::vector<fs::path>& reserved,
                                                      const Form& form,
                                                      const std::optional<std::string>& file_name) {
  // The name must be a single entry, so "a/b" or ".." cannot select another folder. "upload" and
  // "templates" are refused even when such folders exist, because they are not export folders.
  if (!plain_name(form.save_name) || form.save_name == "upload" || form.save_name == "templates") {
    return invalid_output_path();
  }
  std::error_code ec;
  const fs::path base = fs::canonical(document_dir / form.save_name, ec);
  if (ec || !fs::is_directory(base, ec)) {
    return invalid_output_path().caused_by(base::Error("export folder not found"));
  }
  // A link in the document folder that leads out of it is no export folder.
  const fs::path real_document_dir = fs::canonical(document_dir, ec);
  // Both sides are canonical, so links cannot mislead the comparison. The equality test covers an
  // entry that links back to the document folder itself.
  if (ec || !render::path_below(base, real_document_dir) || base == real_document_dir) {
    return invalid_output_path().caused_by(base::Error("export folder not found"));
  }
  // If "/docs/data/db" is reserved, a save_name that resolves to "/docs/data" is refused because
  // it holds that folder. A reserved folder that cannot be resolved, for instance because it does
  // not exist, is passed over.
  for (const fs::path& folder : reserved) {
    std::error_code rec;
    const fs::path real = fs::canonical(folder, rec);
    // The export folder may not be a reserved folder nor hold one.
    if (!rec && render::path_below(real, base)) {
      return invalid_output_path();
    }
  }
  // System calls end a path at the first NUL, so the path that was checked and the path that is
  // opened could differ.
  if (form.output_path.find('\0') != std::string::npos) return invalid_output_path();
  // Joining an absolute output_path replaces base altogether, and ".." can climb out of it.
  // Neither is stopped here: the result is resolved first and tested against base below. An empty
  // output_path resolves to the export folder itself and so needs a file name.
  fs::path target = KIV_TRY(resolve_target(base / form.output_path));
  // A folder is completed by the file part's name, the way the front end names its
  // formula pictures.
  if (fs::is_directory(target, ec)) {
    if (!file_name) return invalid_output_path().caused_by(base::Error("no file name"));
    // Resolved a second time because the joined name may itself be a link inside the folder.
    target = KIV_TRY(resolve_target(
        KIV_TRY(render::confined_join(target, *file_name).context("invalid output path"))));
  }
  // This must follow both resolutions, since only the final path shows where the file would land.
  // The export folder itself is no valid target either.
  if (!render::path_below(target, base) || target == base) {
    return invalid_output_path().caused_by(base::Error("prefix not found"));
  }
  // Tested on the resolved path, so a link "a.png" pointing to "notes.txt" is judged by the name
  // of the file behind it.
  if (!image_extension(target)) {
    return invalid_output_path().caused_by(base::Error("not an image file name"));
  }
  return target;
}

base::Error error_not_found() {
  return base::Error(tpls::response::PageError::NotFound(std::string(kNotFoundText)));
}

// The schema is built on the first call and kept in a function static, whose initialisation is
// thread-safe. Callers can therefore hold the returned reference for as long as the program runs.
// The other schema functions work the same way.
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

const v::Schema<export_arg::Form>& export_arg::Form::schema() {
  static const auto s = v::Schema<Form>("Form")
                            .field("id", &Form::id, v::id())
                            .field("format", &Form::format, v::check(&format_rule));
  return s;
}

void export_arg::to_json(nlohmann::json& j, const Out& out) {
  j = nlohmann::json{
      {"save_dir", out.save_dir}, {"export_name", out.export_name}, {"katext_map", out.katext_map}};
}

const v::Schema<stuff_image_arg::Form>& stuff_image_arg::Form::schema() {
  static const auto s = v::Schema<Form>("Form")
                            .field("save_name", &Form::save_name)
                            .field("output_path", &Form::output_path);
  return s;
}

std::string publish_view_arg::default_section_id() { return "index.html"; }

bool publish_view_arg::section_name_matches(std::string_view section) {
  // Must come first, as the length taken below would wrap for a section shorter than the suffix.
  if (!section.ends_with(kSectionSuffix)) return false;
  const std::string_view stem = section.substr(0, section.size() - kSectionSuffix.size());
  // ".html" alone has an empty stem and is refused, and so is a stem of 17 characters.
  // "index.html", the default section, passes like any other name.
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
  // The lambda borrows zone and form by reference. They live in the coroutine frame, and the
  // handler waits for db.run to finish, so they outlast the work. The other handlers depend on the
  // same order.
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
  // Has to stay ahead of the update, which moves the form away. The log receives the result of
  // loggable instead of the raw form.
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
  // The fetched settings hold the git key, so they are masked before they are moved into the
  // reply.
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
  // The row supplies only the stored state; the rest of the context is built from it and the
  // requested id. A failed build becomes an error reply as well.
  co_return RespBody<share::ShareContext>{
      KIV_CO_TRY(share::ShareContext::builder(query->id).state(state->state).build())};
}

web::asio::awaitable<ApiReply<export_arg::Out>> publish_export(
    user::passport::Passport, ZonePath zone, db::Handle db,
    v::ValidatedJsonBody<export_arg::Form> form) {
  const std::string zone_id = zone->zone_id;
  auto fetched = co_await db.run(
      [&](db::Executor& ex) { return publish::Publish(ex, zone_id).fetch(form->id); });
  auto details = KIV_CO_TRY(std::move(fetched));
  if (!details) co_return error_not_found();
  auto factory = KIV_CO_TRY(render::PublishFactory::create(std::move(*details)));
  export_arg::Out out;
  out.export_name = factory.export_name();
  // The dereference is sound because format_rule has already rejected each text that parse_format
  // does not know.
  const auto format = *note::block::render::render::parse_format(form->format);
  auto ctx = note::block::render::render::RenderContext::builder(zone_id)
                 .format(format)
                 .out_dir((env::app::document_dir() / out.export_name).string())
                 .file_urls(note::full::local_file_urls())
                 .build();
  auto exported = co_await render::export_all(factory, db, ctx);
  KIV_CO_TRY(std::move(exported));
  // Both values are read from the context after export_all has been awaited, because the formula
  // image jobs are handed over through it. Reading them earlier would miss what the export adds.
  out.save_dir = ctx.out_dir;
  out.katext_map = std::move(ctx.katex_img_jobs);
  co_return RespBody<export_arg::Out>{std::move(out)};
}

web::asio::awaitable<ApiReply<>> stuff_image_upload(user::passport::Passport, ZonePath,
                                                    utils::multipart::MultipartBody body) {
  auto made = co_await web::spawn_blocking([] { return utils::TempDir::create(); });
  utils::TempDir temp = KIV_CO_TRY(std::move(made));
  // The temporary file gets a generated name, so the name sent by the client plays no part until
  // upload_target has checked it.
  const fs::path temp_file = temp.path() / base::utils::kiv_nanoid();
  utils::multipart::MultipartReader reader(body.boundary, temp_file);
  // The result is deliberately not unwrapped here. Returning early would skip the blocking task
  // below, which also does the cleanup.
  auto raw = co_await utils::multipart::receive_multipart(body, reader);
  auto stored = co_await web::spawn_blocking([&]() -> base::Status {
    auto done = store_stuff_image(std::move(raw), temp, temp_file);
    // Runs whether or not storing succeeded, and within the blocking task, since removing files
    // blocks. The outcome is kept in done first so that the cleanup cannot replace it.
    temp.discard();
    return done;
  });
  KIV_CO_TRY(std::move(stored));
  co_return RespBody<>{};
}

web::asio::awaitable<ApiReply<publish_template_options_args::Out>> publish_template_options(
    user::passport::Passport) {
  auto listed = co_await web::spawn_blocking([]() -> base::Result<
                                                      publish_template_options_args::Out> {
    publish_template_options_args::Out out;
    // The built-in set is added first, so it heads the list and is offered even when there are no
    // template folders.
    out.options.push_back(config::OptionItem{"Kivora默认", std::string(config::kDefaultTemplates)});
    const auto dir = KIV_TRY(render::get_template_dir());
    // template_folders reports an error for a directory it cannot open, so the directory is made
    // ready before it is listed.
    KIV_TRY(base::utils::ensure_directory_ready(dir));
    for (auto& folder : KIV_TRY(template_folders(dir))) out.options.push_back(std::move(folder));
    return out;
  });
  co_return RespBody<publish_template_options_args::Out>{KIV_CO_TRY(std::move(listed))};
}

web::asio::awaitable<ApiReply<>> export_kivora_templates(user::passport::Passport) {
  auto written = co_await web::spawn_blocking([]() -> base::Status {
    const auto dir = KIV_TRY(render::get_template_dir());
    // The target is a subfolder of the directory that publish_template_options lists, so the
    // written set appears there as one more choice.
    return render::PublishFactory::export_kivora_templates(dir / kCustomTemplates);
  });
  KIV_CO_TRY(std::move(written));
  co_return RespBody<>{};
}

web::asio::awaitable<PageReply<>> publish_view(user::passport::OptionPassport,
                                               v::ValidatedPath<publish_view_arg::Path> path,
                                               v::ValidatedQuery<publish_view_arg::Query> query,
                                               db::Handle db) {
  // The lookup, the access checks and the rendering share one db.run call, and an error from any
  // of them ends the request as a page error instead of a JSON one.
  auto page = co_await db.run([&](db::Executor& ex) { return view_page(ex, *path, *query); });
  co_return web::make_reply(200, web::kTextHtmlUtf8, KIV_CO_TRY(std::move(page)));
}

}  // namespace roro_vor::publish::http
