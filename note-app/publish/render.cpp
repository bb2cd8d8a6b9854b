/*
 * Turns notes that are already read into pages framed by the book's navigation, and copies
 * built-in templates into a folder. The links come first, because `page_frame` freezes the book
 * with them, together with the template set and the neighbours. `render_framed` then adds one
 * page's own entries to a copy of that shared context and runs the template. The render context
 * decides where the result goes: an export writes a file, anything else returns the text. Page
 * files and links follow one naming scheme, so a change to either has to be made in both.
 */
#include "note-app/publish/render.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <system_error>

#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/env/app.hpp"
#include "note-app/env/conf.hpp"
#include "note-app/env/tpl.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/httpd/site_templates.hpp"
#include "template-engine/context.hpp"
#include "template-engine/writer.hpp"
#include "tpls/vellet/engine_error.hpp"

namespace roro_vor::publish::render {
namespace {

constexpr std::string_view kTarget = "roro_vor::publish::render";
// Reads "export failed, the default templates already exist".
constexpr std::string_view kTemplatesExist = "导出失败，默认模板已存在。";
constexpr std::string_view kHtmlPage = "index.html";
constexpr std::string_view kMarkdownPage = "index.md";

using note::block::render::render::RenderFormat;

bool reserved_ascii(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The bytes of a reserved character at `text[i]`: 1 for ASCII, 2 for a C1 control
// (U+0080-U+009F is C2 80-C2 9F in UTF-8), 0 for an allowed character.
size_t reserved_width(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (reserved_ascii(c)) return 1;
  if (c == 0xC2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool reserved_device(std::string_view name) {
  if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
  return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) &&
         name[3] >= '0' && name[3] <= '9';
}

// Names of a file set that are copied: nothing hidden and nothing that climbs out.
bool copyable_name(std::string_view name) {
  // Looking for "/." catches hidden parts and ".." at any depth, so "assets/../x" is refused and
  // "assets/app.js" passes.
  return !name.empty() && !name.starts_with('.') && !name.starts_with('/') &&
         name.find("/.") == std::string_view::npos;
}

// Writes the file `name` of `set` to `dir`/name, replacing a file there. A name the set
// lists but cannot give is skipped.
base::Status copy_set_file(const base::embed::Embed& set, std::string_view name,
                           const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / std::filesystem::path(std::string(name));
  KIV_TRY(base::utils::ensure_file_path_ready(target));
  auto file = set.get(name);
  if (!file) {
    KIV_DEBUG(kTarget, "export asset failed: {}", name);
    return {};
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out.write(file->data.data(), static_cast<std::streamsize>(file->data.size()));
  // Closed by hand so that a failed flush still shows up in the stream's state; the destructor
  // would drop that error.
  if (out) out.close();
  if (!out) {
    return base::Error("export assets failed").caused_by(base::Error(std::strerror(errno)));
  }
  return {};
}

// A note id as a page file name: ids come from stored trees and links, so one that
// could name another folder is refused rather than written outside the export.
base::Status check_page_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return base::Error("invalid page name of note");
  }
  return {};
}

// Pages that are not exported load their assets from the configured prefix; "/" stands in when the
// configuration failed to load or the entry cannot be read.
std::string assets_prefix() {
  const auto& conf = CONF();
  if (!conf.ok()) return "/";
  auto prefix = conf->get_string("assets_prefix");
  return prefix.ok() ? std::move(prefix).value() : std::string("/");
}

// The page file of an exported page.
base::Result<std::filesystem::path> page_file(const RenderContext& ctx,
                                              const model::DocDetailsTpl& note, uint32_t index) {
  // These names have to agree with the links set in `update_book_navs_url`. Markdown goes by title
  // and ignores `index`; HTML uses the note id after the first page.
  const std::filesystem::path dir(ctx.out_dir);
  if (ctx.format == RenderFormat::Markdown) {
    return dir / (sanitize_file_name(note.title) + ".md");
  }
  if (index == 0) return dir / std::string(kHtmlPage);
  KIV_TRY(check_page_id(note.id));
  return dir / (note.id + ".html");
}

base::Status render_into_file(const ::vellet::Vellet& set, std::string_view name,
                              const ::vellet::context::Context& context,
                              const std::filesystem::path& file) {
  KIV_TRY(base::utils::ensure_file_path_ready(file));
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return base::Error("open export file failed").caused_by(base::Error(std::strerror(errno)));
  }
  auto written = set.render_to(name, context, ::vellet::FileWriter(fd));
  if (!written.ok()) return tpls::vellet::from_engine_error(written.error());
  return {};
}

}  // namespace

// Bytes that are not reserved are copied one at a time, which leaves multi-byte UTF-8 characters
// whole. "a<>:b" gives "a_b", as the three reserved characters form one run.
std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (size_t i = 0; i < text.size();) {
    size_t width = reserved_width(text, i);
    if (width > 0) {
      if (!in_run) out.push_back('_');
      in_run = true;
      i += width;
      continue;
    }
    in_run = false;
    out.push_back(text[i]);
    ++i;
  }
  // The tail is replaced before the head, because changing the head first could shift the position
  // in `last`. "..a..." turns into "..a_" and then "_a_"; a name of dots alone becomes "_", and an
  // empty one stays empty.
  const size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) {
    if (!out.empty()) out = "_";
  } else {
    const size_t last = out.find_last_not_of('.');
    if (last + 1 < out.size()) out.replace(last + 1, std::string::npos, "_");
    if (first > 0) out.replace(0, first, "_");
  }
  if (reserved_device(out)) out.push_back('_');
  return out;
}

base::Result<std::filesystem::path> get_template_dir() {
  return env::app::document_dir() / "templates";
}

base::Result<PublishFactory> PublishFactory::create(publish::PublishDetails details) {
  return PublishFactory(KIV_TRY(model::PublishDetailsTpl::create(std::move(details))));
}

void PublishFactory::update_book_navs_url(RenderContext& ctx) {
  if (navs_url_set_) return;
  const auto nodes = publish_.nav.flat_nodes();
  ctx.nav_ids.clear();
  for (const auto* node : nodes) ctx.nav_ids.push_back(node->id);
  const bool markdown = ctx.format == RenderFormat::Markdown;
  // Later occurrences of an id replace earlier ones: every entry of an id links to
  // the page named after its last place in the walk.
  std::map<std::string, std::string, std::less<>> links;
  // For an HTML walk a, b, a the links end as "a.html" and "b.html": position 0 first gives a
  // "index.html", and position 2 then replaces it. `nav_ids` keeps all three places.
  for (size_t k = 0; k < nodes.size(); ++k) {
    const auto& node = *nodes[k];
    std::string link;
    if (markdown) {
      // The page files of a Markdown export are named after the note's title.
      link = sanitize_file_name(node.title) + ".md";
    } else {
      link = k == 0 ? std::string(kHtmlPage) : node.id + ".html";
    }
    links.insert_or_assign(node.id, std::move(link));
  }
  publish_.nav.update_url(links, markdown ? ".md" : ".html");
  navs_url_set_ = true;
}

base::Result<std::string> PublishFactory::page_note_id(
    const std::optional<std::string>& note_id) const {
  if (note_id) return *note_id;
  const auto& top = publish_.nav.nodes();
  if (top.empty()) return base::Error("get default section of publish failed");
  return top.front().id;
}

base::Result<PageFrame> PublishFactory::page_frame() const {
  PageFrame frame;
  frame.set = custom_tpls_;
  // The shared set is asked for only without a custom one, so a failure to load it cannot stop a
  // rendering with custom templates.
  if (!frame.set) {
    const auto& shared = httpd::serve::TPLS();
    if (!shared.ok()) return shared.error();
    frame.set = KIV_TRY(shared->try_vellet());
  }
  // The entries as the page model writes them (model::TplModel).
  frame.shared.insert("app", ::vellet::from_json(nlohmann::json(APP_TPL_CTX())));
  frame.shared.insert("publish", ::vellet::from_json(nlohmann::json(publish_)));
  frame.neighbours = publish_.nav.all_nearest();
  return frame;
}

// `frame` is only read, but `page` and `ctx` are both written, so threads rendering at once need
// their own pair.
base::Result<std::string> PublishFactory::render_framed(const PageFrame& frame,
                                                        ::vellet::context::Context& page,
                                                        RenderContext& ctx,
                                                        model::DocDetailsTpl note,
                                                        uint32_t index) const {
  auto nav_item = [](const book_nav::BookNavNode* node) {
    // A missing neighbour becomes JSON null and is still inserted, since `page` may be reused and
    // would otherwise keep the previous page's link.
    return node != nullptr ? nlohmann::json(book_nav::NavItem::from(*node)) : nlohmann::json();
  };
  auto near = frame.neighbours.find(note.id);
  const bool in_tree = near != frame.neighbours.end();
  std::optional<std::filesystem::path> file;
  // Markdown gets its own template only in an export; outside one, the HTML template is used
  // whatever the context's format.
  std::string_view template_name = kHtmlPage;
  if (ctx.is_extract_assets()) {
    if (ctx.format == RenderFormat::Markdown) template_name = kMarkdownPage;
    file = KIV_TRY(page_file(ctx, note, index));
  }
  // Exported pages look for their assets relative to themselves. The prefix is copied into `ctx`
  // before it is moved into the page.
  std::string cdn = ctx.is_extract_assets() ? std::string("./") : assets_prefix();
  ctx.assets_cdn_prefix = cdn;
  page.insert("prev_nav", ::vellet::from_json(nav_item(in_tree ? near->second.first : nullptr)));
  page.insert("next_nav", ::vellet::from_json(nav_item(in_tree ? near->second.second : nullptr)));
  page.insert("cdn", ::vellet::Value(std::move(cdn)));
  page.insert("note", ::vellet::from_json(nlohmann::json(note)));
  if (!file) {
    auto text = frame.set->render(template_name, page);
    if (!text.ok()) return tpls::vellet::from_engine_error(text.error());
    return std::move(text).value();
  }
  KIV_TRY(render_into_file(*frame.set, template_name, page, *file));
  return std::string();
}

// Builds a whole frame for one page; a caller with many pages makes one frame and calls
// `render_framed` for each.
base::Result<std::string> PublishFactory::render_page(RenderContext& ctx, model::DocDetailsTpl note,
                                                      uint32_t index) {
  const PageFrame frame = KIV_TRY(page_frame());
  ::vellet::context::Context page = frame.shared;
  return render_framed(frame, page, ctx, std::move(note), index);
}

std::string PublishFactory::export_name() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // `localtime_r` fills the caller's own struct, where `localtime` may share one between threads.
  // The stamp takes 17 characters for a four-digit year, within the buffer, and has no colon, so
  // it needs no sanitising.
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local);
  return sanitize_file_name(publish_.title) + "_" + std::string(stamp, n);
}

base::Status PublishFactory::export_kivora_templates(std::filesystem::path dir) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link at `dir` counts as taken too. A
  // lookup that fails for another reason also differs from `not_found` and is refused the same
  // way.
  if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::not_found) {
    return base::Error(std::string(kTemplatesExist));
  }
  const httpd::serve::TplEmbed templates;
  for (std::string_view name : templates.iter()) {
    if (!copyable_name(name)) continue;
    KIV_TRY(copy_set_file(templates, name, dir));
  }
  return export_tpls_assets(std::make_unique<httpd::serve::TplStaticEmbed>(), dir);
}

base::Status PublishFactory::export_tpls_assets(std::unique_ptr<base::embed::Embed> set,
                                                const std::filesystem::path& dir) {
  for (std::string_view name : set->iter()) {
    if (!copyable_name(name)) continue;
    // Names keep their folders, so "assets/app.js" lands in the folder "assets" of `dir`. A
    // manifest is taken from any folder that is not hidden.
    if (!name.starts_with("assets/") && !name.ends_with("manifest.json")) continue;
    KIV_TRY(copy_set_file(*set, name, dir));
  }
  return {};
}

}  // namespace roro_vor::publish::render
