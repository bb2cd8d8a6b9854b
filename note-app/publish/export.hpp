#pragma once
// The export of a publication: every page of its book written into a folder as a static
// site or as Markdown files, with the notes those pages link to, the images they show
// and the template assets; for a site whose settings ask for it, written into a fresh
// clone of a git repository that is then committed and pushed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/handle.hpp"
#include "note-app/publish/page_reads.hpp"
#include "note-app/publish/render.hpp"
#include "web/runtime.hpp"

namespace roro_vor::publish::render {

// How many times the export renders the notes still waiting.
inline constexpr int kExportPasses = 5;

// Bounds of one image download.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{120'000};
  // The most bytes one image may have.
  size_t max_bytes = size_t{256} * 1024 * 1024;
};

// Whether `inner` lies below `outer` or is it, compared component by component (both
// taken as given: make them canonical first).
bool path_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

// `dir` joined with `rel`, a relative path of plain names ("a/b.png"): no empty, "." or
// ".." component, no NUL, no "\". Fails with "invalid export path" otherwise.
base::Result<std::filesystem::path> confined_join(const std::filesystem::path& dir,
                                                  std::string_view rel);

// Fetches `url` (http or https only, redirects too) into `file`, created or emptied,
// body written chunk by chunk whatever the status; a status that is not 2xx is logged at
// WARN. Blocking: call it on the blocking pool. Fails with "prepare save assets failed",
// "write assets file failed", "request assets failed" (also over "load fetch module
// failed" when the HTTP client cannot be loaded: kit/fetch.hpp), "download assets failed"
// or "write assets failed", each over its cause.
base::Status download_asset(const std::string& url, const std::filesystem::path& file,
                            const DownloadLimits& limits = {});

// What rendering one page added to its render context, for the export to merge into its
// own context in page order: the notes its blocks link to (in link order, each once)
// and its image and formula jobs. A page that failed holds its error or exception.
struct RenderedPage {
  base::Status status;
  std::exception_ptr thrown;
  std::vector<std::string> linked;
  std::map<std::string, std::string> images;
  std::map<std::string, std::string> formulas;
};

// Writes the pages of `notes`, numbered from `first_index`, with `frame` on `workers`
// threads (this one and helpers of the blocking pool); one entry per note, in order.
// Each page renders as it would alone in `ctx` after the pages before it: the asset
// prefix its body sees is the one the page before left ("./" in an export, `ctx`'s own
// for the very first page), and its links go to a link set of its own. After a failed
// page the pages behind it that have not started are left out. Blocking.
std::vector<RenderedPage> render_pages(const PublishFactory& factory, const PageFrame& frame,
                                       const RenderContext& ctx, std::vector<PageNote>& notes,
                                       uint32_t first_index, unsigned workers);

// The whole export of `factory`'s book with `ctx` (its zone, format and export folder
// `out_dir`), in order: navigation links, the tree's notes seeded into the link set, the
// HTML settings (git clone, user templates), five rendering passes, the image downloads,
// the asset copy, the push, the removal of the temporary folder (on every path). After
// it, `ctx.out_dir` names the folder the pages went to. Gives the number of pages
// rendered. The notes are read through `db`, a round of pages at a time, and the pages
// rendered on as many threads as the setting "export_workers" says (one per logical
// CPU by default); rendering, downloads and git run on the blocking pool, never on an
// I/O thread.
web::asio::awaitable<base::Result<uint32_t>> export_all(PublishFactory& factory, db::Handle db,
                                                        RenderContext& ctx,
                                                        DownloadLimits limits = {});

}  // namespace roro_vor::publish::render
