/*
 * Turns JSON into a tree of block nodes and gathers the ids of the notes it links to. read_node
 * and read_nodes call each other for marks and content, handing down the level, and walk does the
 * same over a finished tree. The level limit in both keeps the recursion, and so the stack,
 * bounded.
 */
#include "note-app/note/block/render/block.hpp"

#include <fmt/format.h>

#include "note-app/note/json_record.hpp"

namespace roro_vor::note::block::render::block {

using json_record::kMaxDepth;
using nlohmann::json;

namespace {

base::Error depth_cause() {
  return base::Error(fmt::format("node tree nested deeper than {} levels", kMaxDepth));
}

base::Result<std::vector<BlockNode>> read_nodes(const json& list, size_t depth);

// `depth` is the level of this node, the root being 1.
base::Result<BlockNode> read_node(const json& value, size_t depth) {
  // Tested before any member is read, so a node past the limit never gets to its children.
  if (depth > kMaxDepth) return depth_cause();
  // The order must match the names passed to open() below, since these values are used as
  // positions in that list.
  enum { kType, kAttrs, kMarks, kContent, kText };
  auto fields = KIV_TRY(
      json_record::Fields::open(value, {"type", "attrs", "marks", "content", "text"}, "BlockNode"));
  BlockNode node;
  node.type = KIV_TRY(fields.required_string(kType));
  if (const json* attrs = fields.get(kAttrs)) {
    if (!attrs->is_object()) return fields.invalid_type(kAttrs, "a map");
    node.attrs = Attr::from_object(*attrs);
  }
  if (const json* marks = fields.get(kMarks)) {
    if (!marks->is_array()) return fields.invalid_type(kMarks, "a sequence");
    // Marks are nodes of their own and may hold marks in turn: they count as a level.
    node.marks = KIV_TRY(read_nodes(*marks, depth + 1));
  }
  // Null counts as absent and leaves the content unset, while [] sets an empty list.
  if (const json* content = fields.get(kContent); content && !content->is_null()) {
    if (!content->is_array()) return fields.invalid_type(kContent, "a sequence");
    node.content = KIV_TRY(read_nodes(*content, depth + 1));
  }
  node.text = KIV_TRY(fields.optional_string(kText));
  return node;
}

base::Result<std::vector<BlockNode>> read_nodes(const json& list, size_t depth) {
  std::vector<BlockNode> nodes;
  nodes.reserve(list.size());
  for (const json& item : list) nodes.push_back(KIV_TRY(read_node(item, depth)));
  return nodes;
}

base::Status walk(const BlockNode& node, std::vector<std::string>& links, size_t depth) {
  // A tree put together in code has not passed the limit in read_node, so the walk needs its own.
  if (depth > kMaxDepth) return too_deep_error();
  if (node.type == "kivora_item") {
    auto model = KIV_TRY(attr::AttrModel::try_from(node.attrs));
    // Added before the children are visited, which gives the pre-order.
    links.push_back(std::move(model.itemid));
  }
  if (node.content) {
    for (const BlockNode& child : *node.content) KIV_TRY(walk(child, links, depth + 1));
  }
  return {};
}

}  // namespace

base::Error too_deep_error() {
  return base::Error(std::string(kDeserializeFailed)).caused_by(depth_cause());
}

base::Result<BlockNode> BlockNode::try_from(const json& value) {
  auto node = read_node(value, 1);
  // Wrapped once at the root and not in read_node, so the message does not repeat for each level.
  if (!node.ok()) return base::Error(std::string(kDeserializeFailed)).caused_by(node.error());
  return node;
}

base::Status BlockNode::walk_node(std::vector<std::string>& links) const {
  return walk(*this, links, 1);
}

}  // namespace roro_vor::note::block::render::block
