#pragma once
// Test helpers: a file store that forms access URLs as the zone's local store does, and
// rendering a JSON list of nodes in one call.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "note-app/note/block/render/render.hpp"

namespace roro_vor::note::block::render::testing {

// The store's thumbnail widths: a width snaps down to the largest one it reaches, 160
// at least.
inline uint32_t snap_width(uint32_t w) {
  for (uint32_t ladder : {1280u, 960u, 640u, 320u}) {
    if (w >= ladder) return ladder;
  }
  return 160;
}

// Like the local store with the default settings: absolute URLs under
// http://127.0.0.1:9080, a query that is always opened, keys with "."/".." segments,
// absolute keys, backslashes or control characters refused.
inline render::FileUrls fake_file_urls() {
  render::FileUrls urls;
  urls.access_url = [](std::string_view zone, std::string_view key,
                       std::optional<uint32_t> width) -> base::Result<std::string> {
    std::string url = "http://127.0.0.1:9080/api/" + std::string(zone) + "/storage/local/file/" +
                      std::string(key) + "?";
    if (width) url += "thumbnail=p" + std::to_string(snap_width(*width));
    return url;
  };
  urls.acceptable = [](std::string_view key) {
    if (key.empty() || key.front() == '/') return false;
    size_t start = 0;
    while (start <= key.size()) {
      size_t end = key.find('/', start);
      if (end == std::string_view::npos) end = key.size();
      std::string_view seg = key.substr(start, end - start);
      if (seg == "." || seg == "..") return false;
      start = end + 1;
    }
    for (char c : key) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
  };
  return urls;
}

// A context of zone "z1" with the fake store; `for_public` false like the note reader.
inline render::RenderContext context(render::RenderFormat format) {
  return render::RenderContext::builder("z1")
      .format(format)
      .for_public(false)
      .current_note_id(std::string("n"))
      .file_urls(fake_file_urls())
      .build();
}

// The output of rendering the nodes of `nodes` (a JSON array) with the built-in
// renderers, or "error: " and the error's one-line form.
inline std::string render_with(render::RenderContext& ctx, const nlohmann::json& nodes) {
  std::vector<block::BlockNode> list;
  for (const auto& n : nodes) {
    auto node = block::BlockNode::try_from(n);
    if (!node.ok()) return "error: " + node.error().one_line();
    list.push_back(std::move(*node));
  }
  auto st = render::Render::make().render(ctx, list);
  if (!st.ok()) return "error: " + st.error().one_line();
  auto out = ctx.take_output();
  return out.ok() ? *out : "error: " + out.error().one_line();
}

inline std::string render_as(render::RenderFormat format, const nlohmann::json& nodes) {
  auto ctx = context(format);
  return render_with(ctx, nodes);
}

// One case of a renderer table: the nodes (a JSON array) and what they give in each
// format.
struct Case {
  const char* name;
  nlohmann::json nodes;
  std::string html;
  std::string markdown;
};

// Renders every case in both formats, each in a fresh context that `setup` adjusts.
inline void check_both(const std::vector<Case>& cases,
                       const std::function<void(render::RenderContext&)>& setup = {}) {
  for (const Case& c : cases) {
    for (render::RenderFormat format :
         {render::RenderFormat::Html, render::RenderFormat::Markdown}) {
      render::RenderContext ctx = context(format);
      if (setup) setup(ctx);
      EXPECT_EQ(render_with(ctx, c.nodes),
                format == render::RenderFormat::Html ? c.html : c.markdown)
          << c.name << " (" << render::format_name(format) << ")";
    }
  }
}

}  // namespace roro_vor::note::block::render::testing
