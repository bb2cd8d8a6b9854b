#pragma once
// The export of a publication: every page of its book written into a folder as a static
// site or as Markdown files, with the notes those pages link to, the images they show
// and the template assets; for a site whose settings ask for it, written into a fresh
// clone of a git repository that is then committed and pushed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/handle.hpp"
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
// "write assets file failed", "request assets failed", "download assets failed" or
// "write assets failed", each over its cause.
base::Status download_asset(const std::string& url, const std::filesystem::path& file,
                            const DownloadLimits& limits = {});

// The whole export of `factory`'s book with `ctx` (its zone, format and export folder
// `out_dir`), in order: navigation links, the tree's notes seeded into the link set, the
// HTML settings (git clone, user templates), five rendering passes, the image downloads,
// the asset copy, the push, the removal of the temporary folder (on every path). After
// it, `ctx.out_dir` names the folder the pages went to. Gives the number of pages
// rendered. The page rendering runs through `db`; downloads and git run on the
// blocking pool, never on an I/O thread.
web::asio::awaitable<base::Result<uint32_t>> export_all(PublishFactory& factory, db::Handle db,
                                                        RenderContext& ctx,
                                                        DownloadLimits limits = {});

}  // namespace roro_vor::publish::render
