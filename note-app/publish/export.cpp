#include "note-app/publish/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/utils.hpp"
#include "kit/fetch.hpp"
#include "logging/log.hpp"
#include "note-app/env/conf.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/note/full.hpp"
#include "note-app/publish/config.hpp"
#include "note-app/publish/git.hpp"
#include "note-app/publish/page_reads.hpp"
#include "note-app/storage/temp_dir.hpp"
#include "tpls/text/dir_source.hpp"

namespace roro_vor::publish::render {
namespace {

namespace fs = std::filesystem;
namespace link_set = note::block::render::link_set;
constexpr std::string_view kTarget = "roro_vor::publish::render";

base::Error os_error(std::string message) {
  return base::Error(std::move(message)).caused_by(base::Error(std::strerror(errno)));
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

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

// How many pages of a pass are read in one database call and then rendered together.
constexpr size_t kPagesPerRound = 128;
// The most threads one export renders on, whatever the setting says.
constexpr unsigned kMaxWorkers = 64;

// The threads an export renders its pages on: the setting "export_workers" when it is a
// whole number from 1, else one per logical CPU.
unsigned render_workers() {
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const auto& conf = CONF();
  if (conf.ok()) {
    auto text = conf->get_string("export_workers");
    unsigned value = 0;
    if (text.ok()) {
      const char* first = text->data();
      const char* last = first + text->size();
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && end == last && value > 0) {
        workers = value;
      } else {
        KIV_WARN(kTarget, "export_workers {:?} is no whole number from 1, {} are used", *text,
                 workers);
      }
    }
  }
  return std::min(workers, kMaxWorkers);
}

// Calls `work(slot, i)` for every i below `count`, on this thread and on up to
// `workers - 1` helpers of the blocking pool; `slot` (below `workers`) names the calling
// thread's share of scratch state. Items are taken in order from a shared counter, and
// the call returns when every one is done. Nothing waits for a helper that has not
// started: this thread takes whatever is left, and a helper that starts late finds
// nothing and touches only the shared counters. `work` must not throw.
template <class F>
void run_on_workers(size_t count, unsigned workers, F& work) {
  struct Shared {
    std::atomic<size_t> next{0};
    std::atomic<unsigned> slots{1};
    std::mutex mutex;
    std::condition_variable all_done;
    size_t done = 0;
  };
  auto shared = std::make_shared<Shared>();
  const size_t n = count;
  auto take = [shared, n, &work](std::optional<unsigned> slot) {
    for (size_t i = shared->next.fetch_add(1); i < n; i = shared->next.fetch_add(1)) {
      if (!slot) slot = shared->slots.fetch_add(1);
      work(*slot, i);
      std::lock_guard lock(shared->mutex);
      if (++shared->done == n) shared->all_done.notify_all();
    }
  };
  const size_t helpers = std::min<size_t>(workers - 1, count > 0 ? count - 1 : 0);
  for (size_t h = 0; h < helpers; ++h) {
    // A copy of `take` of its own: it outlives this call when the helper starts late.
    web::asio::post(web::blocking_pool(), [take]() mutable { take(std::nullopt); });
  }
  take(0u);
  std::unique_lock lock(shared->mutex);
  shared->all_done.wait(lock, [&] { return shared->done == n; });
}

// The render state of one thread: a context like the export's, and its copy of the
// frame's entries.
struct WorkerState {
  std::optional<RenderContext> ctx;
  std::optional<::vellet::context::Context> page;
};

// The five passes over the notes waiting in the link set. Each pass's notes are read in
// rounds, a database call each, and each round's pages are rendered on several threads;
// what they add to the link set and the job maps is merged in page order, so the passes
// and the files are those of rendering one page after another.
web::asio::awaitable<base::Result<uint32_t>> render_passes(PublishFactory& factory, db::Handle& db,
                                                           RenderContext& ctx) {
  const unsigned workers = render_workers();
  auto framed = co_await web::spawn_blocking([&] { return factory.page_frame(); });
  uint32_t pages = 0;
  std::optional<PageFrame> frame;
  for (int pass = 0; pass < kExportPasses; ++pass) {
    const std::vector<std::string> waiting = ctx.inner_link_set.waitting_items();
    if (!waiting.empty() && !frame) frame.emplace(KIV_CO_TRY(std::move(framed)));
    for (size_t start = 0; start < waiting.size(); start += kPagesPerRound) {
      const size_t end = std::min(waiting.size(), start + kPagesPerRound);
      const std::vector<std::string> ids(waiting.begin() + static_cast<std::ptrdiff_t>(start),
                                         waiting.begin() + static_cast<std::ptrdiff_t>(end));
      auto read = co_await db.run(
          [&](db::Executor& ex) { return read_page_notes(ex, ctx.zone_id, ids); });
      std::vector<base::Result<PageNote>> results = KIV_CO_TRY(std::move(read));
      // The pages before the first note that cannot be read are written; its failure
      // then ends the export.
      std::vector<PageNote> notes;
      std::optional<base::Error> unreadable;
      for (auto& result : results) {
        if (!result.ok()) {
          unreadable = std::move(result).error();
          break;
        }
        notes.push_back(std::move(result).value());
      }
      auto rendered = co_await web::spawn_blocking(
          [&] { return render_pages(factory, *frame, ctx, notes, pages, workers); });
      for (size_t i = 0; i < notes.size(); ++i) {
        RenderedPage& page = rendered[i];
        if (page.thrown) std::rethrow_exception(page.thrown);
        KIV_CO_TRY(std::move(page.status));
        ctx.current_note_id = notes[i].id;
        if (!page.linked.empty()) {
          KIV_CO_TRY(ctx.inner_link_set.add(std::move(page.linked), notes[i].id));
        }
        for (auto& [path, url] : page.images) {
          ctx.image_download_jobs.insert_or_assign(path, std::move(url));
        }
        for (auto& [path, expr] : page.formulas) {
          ctx.katex_img_jobs.insert_or_assign(path, std::move(expr));
        }
        ctx.assets_cdn_prefix = "./";
        KIV_CO_TRY(ctx.inner_link_set.mark_exported(notes[i].id));
        ++pages;
      }
      if (unreadable) co_return std::move(*unreadable);
    }
  }
  co_return pages;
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

  auto rendered = co_await render_passes(factory, db, ctx);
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

std::vector<RenderedPage> render_pages(const PublishFactory& factory, const PageFrame& frame,
                                       const RenderContext& ctx, std::vector<PageNote>& notes,
                                       uint32_t first_index, unsigned workers) {
  std::vector<RenderedPage> rendered(notes.size());
  std::vector<WorkerState> states(workers);
  // A failed page ends the export: the pages after it need not be rendered.
  std::atomic<size_t> first_failed{notes.size()};
  // One page on the thread of `state`; its status or exception lands in `out`.
  auto render_one = [&](WorkerState& state, size_t i, RenderedPage& out) -> base::Status {
    if (!state.ctx) {
      state.ctx.emplace(RenderContext::builder(ctx.zone_id)
                            .format(ctx.format)
                            .out_dir(ctx.out_dir)
                            .refer(ctx.refer)
                            .for_public(ctx.for_public)
                            .nav_ids(ctx.nav_ids)
                            .file_urls(ctx.file_urls)
                            .build());
      state.page.emplace(frame.shared);
    }
    RenderContext& page_ctx = *state.ctx;
    const PageNote& note = notes[i];
    const uint32_t index = first_index + static_cast<uint32_t>(i);
    page_ctx.inner_link_set = link_set::InnerLinkSet();
    page_ctx.image_download_jobs.clear();
    page_ctx.katex_img_jobs.clear();
    page_ctx.current_note_id = note.id;
    page_ctx.assets_cdn_prefix = index == 0 ? ctx.assets_cdn_prefix : std::string("./");
    KIV_TRY(page_ctx.inner_link_set.add({note.id}, ""));
    KIV_TRY(note::full::render_body_blocks(note.body, page_ctx));
    model::DocDetailsTpl details;
    details.content = KIV_TRY(page_ctx.take_output());
    details.id = note.id;
    details.title = note.title;
    details.update_at = note.update_at;
    KIV_TRY(factory.render_framed(frame, *state.page, page_ctx, std::move(details), index));
    // The page's own id comes first in its link set; the notes its blocks link to follow.
    std::vector<std::string> linked = page_ctx.inner_link_set.waitting_items();
    out.linked.assign(std::make_move_iterator(linked.begin() + 1),
                      std::make_move_iterator(linked.end()));
    out.images = std::move(page_ctx.image_download_jobs);
    out.formulas = std::move(page_ctx.katex_img_jobs);
    return {};
  };
  auto work = [&](unsigned slot, size_t i) {
    RenderedPage& out = rendered[i];
    if (i > first_failed.load()) return;
    WorkerState& state = states[slot];
    try {
      out.status = render_one(state, i, out);
    } catch (...) {
      out.thrown = std::current_exception();
    }
    if (out.status.ok() && !out.thrown) return;
    size_t seen = first_failed.load();
    while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
    }
    // The context may hold half a page: the next page starts from a fresh one.
    state.ctx.reset();
  };
  run_on_workers(notes.size(), workers, work);
  return rendered;
}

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
  size_t written = 0;
  bool write_failed = false;
  int write_errno = 0;  // kept at once: the transfer may set errno again after it
  bool too_large = false;
  auto sink = [&](std::string_view piece) {
    if (piece.size() > limits.max_bytes - written) {
      too_large = true;
      return false;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
      write_failed = true;
      write_errno = errno;
      return false;
    }
    written += piece.size();
    return true;
  };
  auto fetched = tpls::fetch::get(url, {limits.connect_timeout, limits.total_timeout, 10}, sink);
  if (!fetched.ok()) return base::Error("request assets failed").caused_by(fetched.error());
  const long status = fetched->status;
  if (write_failed) {
    errno = write_errno;
    return os_error("write assets failed");
  }
  if (too_large) {
    return base::Error("download assets failed")
        .caused_by(base::Error(fmt::format("larger than {} bytes", limits.max_bytes)));
  }
  if (fetched->failure) {
    // No status means no response head came: the request itself failed.
    return base::Error(status == 0 ? "request assets failed" : "download assets failed")
        .caused_by(base::Error(*fetched->failure));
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
