// One long note of 500 blocks in the mix an editor writes: paragraphs with bold, italic
// and linked text, headings, runs of nested flat list items, code blocks, quotes, stored
// images, formulas and links to other notes. Each iteration renders the whole note to
// HTML in a context reused between notes, as a book view does.

#include <benchmark/benchmark.h>

#include <cstdio>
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
using roro_vor::note::block::render::block::BlockNode;
using roro_vor::note::doc::BodyModel;

constexpr int kBlocks = 500;

// Leaves the "marks" key out when there are none, so plain text nodes carry only a type and a
// text.
json text(const std::string& t, json marks = json::array()) {
  json n = {{"type", "text"}, {"text", t}};
  if (!marks.empty()) n["marks"] = std::move(marks);
  return n;
}

// The text holds &, < and >, which HTML needs escaped. The brace depth matters: nlohmann reads a
// list of pairs that each start with a string as an object and other lists as an array, so each
// mark needs its own level inside the marks list.
json paragraph(int i) {
  return {
      {"type", "paragraph"},
      {"content",
       {text("Block " + std::to_string(i) +
             " explains a step of the setup & why it "
             "matters: "),
        text("keep the key", {{{"type", "bold"}}}), text(" in a safe place, and read "),
        text("the notes on <backups>",
             {{{"type", "link"}, {"attrs", {{"href", "https://example.com/backups"}}}}}),
        text(" before you go on; "),
        text("this is easy to miss", {{{"type", "italic"}}, {{"type", "underline"}}}), text(".")}}};
}

// The two halves of a stored note: the block trees, and a body that lists each block's id and
// indent. Entry i of one belongs to entry i of the other.
struct Note {
  json blocks = json::array();
  json body = {{"body", json::array()}};
};

Note make_note() {
  Note note;
  for (int i = 0; i < kBlocks; ++i) {
    std::string id = "b" + std::to_string(i);
    json block;
    int indent = 0;
    // Ten slots repeat 50 times over the 500 blocks. Heading levels still vary, as 10 is not a
    // multiple of 3: blocks 0, 10, 20 and 30 get levels 1, 2, 3 and 1.
    switch (i % 10) {
      case 0:
        block = {{"type", "heading"},
                 {"attrs", {{"level", 1 + i % 3}}},
                 {"content", {text("Section " + id)}}};
        break;
      case 1:
      case 2:
      case 5:
        block = paragraph(i);
        break;
      case 3:
      case 4:
      case 6:
        // Slot 4 is indented below slot 3, which gives a nested bullet. The paragraph in slot 5
        // ends that run, so slot 6 starts a separate list of type "1". The indent goes into the
        // body entry, not into the block.
        indent = (i % 10 == 4) ? 1 : 0;
        block = {{"type", "list_item_flat"},
                 {"attrs", {{"bid", id}, {"type", i % 10 == 6 ? "1" : "bullet"}}},
                 {"content",
                  {{{"type", "paragraph"}, {"content", {text("Item " + id + " of the list")}}}}}};
        break;
      case 7:
        block = {
            {"type", "code_block"},
            {"content", {text("for (int i = 0; i < n; ++i) {\n  out << a[i] << \"\\n\";\n}")}}};
        break;
      case 8:
        // Slot 8 alternates: blocks 8, 28, 48 are images and 18, 38, 58 are formulas, 25 of each.
        block = (i % 20 == 8)
                    ? json{{"type", "kivora-image"},
                           {"attrs",
                            {{"storekey", "2024/0101/img" + id + ".png"},
                             {"rw", 1600},
                             {"rh", 900},
                             {"scale", 0.5},
                             {"title", "Figure " + id}}}}
                    : json{{"type", "kivora-katex"},
                           {"attrs", {{"expr", "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}"}}}};
        break;
      case 9:
        block = {{"type", "blockquote"},
                 {"content",
                  {{{"type", "paragraph"},
                    {"content",
                     {text("See "),
                      {{"type", "kivora_item"},
                       {"attrs", {{"itemid", "note" + id}, {"title", "the note on " + id}}}}}}}}}};
        break;
    }
    note.blocks.push_back(block);
    // The body names a block by its id with an "@" suffix, while a list item's own "bid" attribute
    // has the bare id.
    note.body["body"].push_back({{"bid", id + "@1700000000000"}, {"indent", indent}});
  }
  return note;
}

// Builds addresses from strings alone, so neither disk nor network enters the timing. A requested
// width only switches the thumbnail query on; its value is not used.
r::FileUrls file_urls() {
  r::FileUrls urls;
  urls.acceptable = [](std::string_view) { return true; };
  urls.access_url = [](std::string_view zone, std::string_view key,
                       std::optional<uint32_t> w) -> base::Result<std::string> {
    return "http://127.0.0.1:9080/api/" + std::string(zone) + "/storage/local/file/" +
           std::string(key) + "?" + (w ? "thumbnail=p640" : "");
  };
  return urls;
}

r::RenderContext make_context() {
  return r::RenderContext::builder("zone0000000000001")
      .for_public(false)
      .current_note_id(std::string("note0"))
      .file_urls(file_urls())
      .build();
}

std::vector<BlockNode> read_blocks(const json& blocks) {
  std::vector<BlockNode> nodes;
  for (const json& b : blocks) nodes.push_back(*BlockNode::try_from(b));
  return nodes;
}

// Takes the nodes by value because grouping the list items consumes them; a caller that needs them
// again must pass a copy. The output is taken from ctx on each call, since the next iteration
// renders into the same context. A failure aborts, so no figure is printed for a broken render.
// bytes is overwritten, not summed, and DoNotOptimize keeps the compiler from dropping the result.
void render_note(r::RenderContext& ctx, const BodyModel& body, std::vector<BlockNode> nodes,
                 size_t& bytes) {
  namespace lif = roro_vor::note::block::render::nodes::list_item_flat;
  auto grouped = lif::to_bulleted_list(body, std::move(nodes));
  auto render = r::Render::make();
  if (!grouped.ok() || !render.render(ctx, *grouped).ok()) std::abort();
  auto out = ctx.take_output();
  if (!out.ok()) std::abort();
  bytes = out->size();
  benchmark::DoNotOptimize(out->data());
}

// From the stored JSON of the blocks and the body, as the note reader starts.
void BM_RenderStoredNote(benchmark::State& state) {
  // The JSON is built once, outside the timed loop; parsing it is inside, on each iteration.
  Note note = make_note();
  r::RenderContext ctx = make_context();
  size_t bytes = 0;
  for (auto _ : state) {
    BodyModel body = *BodyModel::try_from(note.body);
    render_note(ctx, body, read_blocks(note.blocks), bytes);
  }
  state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderStoredNote)->Unit(benchmark::kMicrosecond);

// Trees already read: regrouping and rendering alone.
void BM_RenderReadNote(benchmark::State& state) {
  Note note = make_note();
  BodyModel body = *BodyModel::try_from(note.body);
  std::vector<BlockNode> nodes = read_blocks(note.blocks);
  r::RenderContext ctx = make_context();
  size_t bytes = 0;
  for (auto _ : state) {
    // render_note uses up its nodes, so each iteration needs a fresh copy, made with the clock
    // stopped to keep copying out of the figure.
    state.PauseTiming();
    std::vector<BlockNode> copy = nodes;
    state.ResumeTiming();
    render_note(ctx, body, std::move(copy), bytes);
  }
  state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderReadNote)->Unit(benchmark::kMicrosecond);

}  // namespace
