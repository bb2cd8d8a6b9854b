#include "note-app/publish/export.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "logging/log.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/publish/config.hpp"
#include "note-app/publish/git.hpp"
#include "note-app/storage/temp_dir.hpp"
#include "tpls/text/dir_source.hpp"

namespace roro_vor::publish::render {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "roro_vor::publish::render";

base::Error os_error(std::string message) {
  return base::Error(std::move(message)).caused_by(base::Error(std::strerror(errno)));
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// What the body callback shares with the download.
struct Sink {
  std::FILE* file = nullptr;
  size_t written = 0;
  size_t max_bytes = 0;
  bool write_failed = false;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->max_bytes - sink->written) {
    sink->too_large = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->write_failed = true;
    return 0;
  }
  sink->written += n;
  return n;
}

// The parts of a git export that must outlive the rendering: the clone's folder (removed
// whatever happens), the repository and its settings.
struct GitRun {
  std::optional<utils::TempDir> temp;
  std::optional<config::GitParams> params;
  git::Repository repo;
};

// Checks the git settings, makes the temporary folder, points the context at the pages'
// folder inside it and clones the remote there. Blocking.
base::Status prepare_git(const config::HtmlExportConfig& settings, RenderContext& ctx,
                         GitRun& run) {
  run.params = KIV_TRY(settings.valid_git_params());
  run.temp.emplace(KIV_TRY(utils::TempDir::create("kivora-export-")));
  const fs::path root = run.temp->path();
  run.repo = KIV_TRY(git::pull(*run.params, root));
  fs::path pages = root;
  if (run.params->repos_sub_dir) pages = KIV_TRY(confined_join(root, *run.params->repos_sub_dir));
  // The sub folder may already be in the clone: it must not lead out of it.
  std::error_code ec;
  fs::create_directories(pages, ec);
  if (ec) {
    return base::Error("get temp dir for clone git repos failed")
        .caused_by(base::Error(ec.message()));
  }
  const fs::path real_root = fs::canonical(root, ec);
  const fs::path real_pages = ec ? fs::path() : fs::canonical(pages, ec);
  if (ec || !path_below(real_pages, real_root)) {
    return base::Error("get temp dir for clone git repos failed")
        .caused_by(base::Error("sub dir leaves the repository"));
  }
  const std::string text = pages.string();
  if (!base::valid_utf8(text)) return base::Error("get temp dir for clone git repos failed");
  ctx.out_dir = text;
  return {};
}

// The five passes over the notes waiting in the link set. Blocking (database reads and
// page writes).
base::Result<uint32_t> render_passes(PublishFactory& factory, db::Executor& ex,
                                     RenderContext& ctx) {
  uint32_t pages = 0;
  for (int pass = 0; pass < kExportPasses; ++pass) {
    const std::vector<std::string> waiting = ctx.inner_link_set.waitting_items();
    for (const std::string& id : waiting) {
      KIV_TRY(factory.render_item(ex, ctx, id, pages));
      KIV_TRY(ctx.inner_link_set.mark_exported(id));
      ++pages;
    }
  }
  return pages;
}

std::string jobs_debug(const std::map<std::string, std::string>& jobs) {
  std::string out = "{";
  for (const auto& [path, url] : jobs) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{:?}: {:?}", path, url);
  }
  return out + "}";
}

// Everything of the run after the link set is seeded, with `git` holding what must be
// cleaned up by the caller.
web::asio::awaitable<base::Result<uint32_t>> run_export(PublishFactory& factory, db::Handle& db,
                                                        RenderContext& ctx,
                                                        const DownloadLimits& limits,
                                                        GitRun& git_run) {
  std::unique_ptr<base::embed::Embed> asset_set;
  if (ctx.format == note::block::render::render::RenderFormat::Html) {
    auto settings = KIV_CO_TRY(config::HtmlExportConfig::from_json(
        std::exchange(factory.publish().config_html, nlohmann::json())));
    if (settings.has_git()) {
      auto cloned = co_await web::spawn_blocking(
          [&]() -> base::Status { return prepare_git(settings, ctx, git_run); });
      KIV_CO_TRY(std::move(cloned));
    }
    auto loaded =
        co_await web::spawn_blocking([&]() -> base::Result<std::unique_ptr<base::embed::Embed>> {
          auto source = KIV_TRY(settings.get_custom_tpls_source(KIV_TRY(get_template_dir())));
          if (!source) return std::unique_ptr<base::embed::Embed>();
          auto set = KIV_TRY(source->load_with_assets(source.get()));
          factory.set_custom_templates(std::make_shared<const ::vellet::Vellet>(std::move(set)));
          return std::unique_ptr<base::embed::Embed>(std::move(source));
        });
    asset_set = KIV_CO_TRY(std::move(loaded));
  }
  if (!asset_set) asset_set = std::make_unique<httpd::serve::TplStaticEmbed>();

  auto rendered =
      co_await db.run([&](db::Executor& ex) { return render_passes(factory, ex, ctx); });
  const uint32_t pages = KIV_CO_TRY(std::move(rendered));

  KIV_DEBUG(kTarget, "stuff export {}", jobs_debug(ctx.image_download_jobs));
  const fs::path out_dir(ctx.out_dir);
  for (const auto& [rel, url] : ctx.image_download_jobs) {
    auto fetched = co_await web::spawn_blocking([&]() -> base::Status {
      return download_asset(url, KIV_TRY(confined_join(out_dir, rel)), limits);
    });
    KIV_CO_TRY(std::move(fetched));
  }

  auto copied = co_await web::spawn_blocking([&]() -> base::Status {
    return PublishFactory::export_tpls_assets(std::move(asset_set), out_dir);
  });
  KIV_CO_TRY(std::move(copied));

  if (git_run.repo) {
    auto pushed = co_await web::spawn_blocking(
        [&]() -> base::Status { return git::push(*git_run.params, std::move(git_run.repo)); });
    KIV_CO_TRY(std::move(pushed));
  }
  co_return pages;
}

}  // namespace

bool path_below(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    // A trailing separator gives an empty last component: it names the same folder.
    if (out->empty() && std::next(out) == outer.end()) break;
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

base::Result<fs::path> confined_join(const fs::path& dir, std::string_view rel) {
  auto invalid = [] { return base::Error("invalid export path"); };
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos ||
      rel.find('\\') != std::string_view::npos) {
    return invalid();
  }
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return invalid();
    start = end + 1;
  }
  return dir / fs::path(std::string(rel));
}

base::Status download_asset(const std::string& url, const fs::path& file,
                            const DownloadLimits& limits) {
  {
    auto ready = base::utils::ensure_file_path_ready(file);
    if (!ready.ok()) return std::move(ready).error().context("prepare save assets failed");
  }
  std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "wbe"));
  if (!out) return os_error("write assets file failed");
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return base::Error("request assets failed").caused_by(base::Error("no HTTP client"));
  Sink sink{out.get(), 0, limits.max_bytes, false, false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (sink.write_failed) return os_error("write assets failed");
  if (sink.too_large) {
    return base::Error("download assets failed")
        .caused_by(base::Error(fmt::format("larger than {} bytes", limits.max_bytes)));
  }
  if (rc != CURLE_OK) {
    const std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
    // No status means no response head came: the request itself failed.
    return base::Error(status == 0 ? "request assets failed" : "download assets failed")
        .caused_by(base::Error(why));
  }
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0) {
    return os_error("write assets failed");
  }
  if (status < 200 || status > 299) {
    KIV_WARN(kTarget, "asset {} answered status {}, saved as it came", url, status);
  }
  return {};
}

web::asio::awaitable<base::Result<uint32_t>> export_all(PublishFactory& factory, db::Handle db,
                                                        RenderContext& ctx, DownloadLimits limits) {
  factory.update_book_navs_url(ctx);
  KIV_CO_TRY(ctx.inner_link_set.add(factory.publish().nav.flat_ids(), ""));
  GitRun git_run;
  auto result = co_await run_export(factory, db, ctx, limits, git_run);
  // The clone goes on every path; only the normal end reports a failed removal.
  auto removed = co_await web::spawn_blocking([&]() -> base::Status {
    git_run.repo.reset();
    if (!git_run.temp) return {};
    if (!result.ok()) {
      git_run.temp->discard();
      return {};
    }
    return git_run.temp->close();
  });
  if (!removed.ok()) {
    KIV_ERROR(kTarget, "close repos dir failed, {}", removed.error().one_line());
  }
  co_return result;
}

}  // namespace roro_vor::publish::render
