// Any bytes as the blocks of a note: an object {"body": <the note's body>, "blocks":
// [<block trees>]}, an array of block trees, or one tree. Each tree is read as the note
// reader reads a block's data, flat list items are regrouped by the body, and the note
// is rendered to HTML and to Markdown, for a shared book and for the signed-in editor.
// Nothing may crash, hang or throw; a render either fails with its error or writes
// valid UTF-8, and HTML written from user data carries no script: no script element,
// no javascript:/vbscript: address in a link or an image.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "note-app/note/block/render/block.hpp"
#include "note-app/note/block/render/nodes/list_item_flat.hpp"
#include "note-app/note/block/render/render.hpp"
#include "note-app/note/doc/body.hpp"

namespace {

using nlohmann::json;
namespace r = roro_vor::note::block::render::render;
namespace lif = roro_vor::note::block::render::nodes::list_item_flat;
using roro_vor::note::block::render::block::BlockNode;
using roro_vor::note::doc::BodyModel;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

r::FileUrls file_urls() {
  r::FileUrls urls;
  urls.acceptable = [](std::string_view key) { return key.find("..") == std::string_view::npos; };
  urls.access_url = [](std::string_view zone, std::string_view key,
                       std::optional<uint32_t> w) -> base::Result<std::string> {
    return "http://127.0.0.1:9080/api/" + std::string(zone) + "/storage/local/file/" +
           std::string(key) + (w ? "?thumbnail=" + std::to_string(*w) : std::string());
  };
  return urls;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void check_html(const std::string& html) {
  const std::string low = lower(html);
  for (const char* bad : {"<script", "href=\"javascript:", "src=\"javascript:",
                          "href=\"vbscript:", "src=\"vbscript:", "href='javascript:"}) {
    if (low.find(bad) != std::string::npos) fault("script in the HTML", html);
  }
}

void render(r::RenderFormat format, bool for_public, const BodyModel& body,
            const std::vector<BlockNode>& nodes) {
  static const r::Render renderer = r::Render::make();
  r::RenderContext ctx = r::RenderContext::builder("zone0000000000001")
                             .format(format)
                             .for_public(for_public)
                             .current_note_id(std::string("note0000000000001"))
                             .nav_ids({"note0000000000001", "note0000000000002"})
                             .file_urls(file_urls())
                             .build();
  auto grouped = lif::to_bulleted_list(body, nodes);
  if (!grouped.ok()) return;
  if (!renderer.render(ctx, *grouped).ok()) return;
  auto out = ctx.take_output();
  if (!out.ok()) return;  // refused as not UTF-8: the render's own check
  if (format == r::RenderFormat::Html) check_html(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  json trees = json::array();
  BodyModel body;
  if (value.is_object() && value.contains("blocks")) {
    trees = value["blocks"];
    if (value.contains("body")) {
      auto read = BodyModel::try_from(value["body"]);
      if (read.ok()) body = std::move(read).value();
    }
  } else if (value.is_array()) {
    trees = value;
  } else {
    trees.push_back(value);
  }
  if (!trees.is_array()) return 0;
  std::vector<BlockNode> nodes;
  for (const json& tree : trees) {
    auto node = BlockNode::try_from(tree);
    if (node.ok()) nodes.push_back(std::move(node).value());
  }
  for (bool for_public : {true, false}) {
    render(r::RenderFormat::Html, for_public, body, nodes);
    render(r::RenderFormat::Markdown, for_public, body, nodes);
  }
  return 0;
}
