#pragma once
// Regrouping of the editor's flat list items (each a block with an indent in the
// document body) into nested ul/ol lists for HTML.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "note-app/note/block/render/block.hpp"
#include "note-app/note/doc/body.hpp"

namespace roro_vor::note::block::render::nodes::list_item_flat {

using block::BlockNode;

inline constexpr std::string_view kNoBid = "no bid attribute found for block";

struct NodeMeta {
  BlockNode node;
  uint8_t indent = 0;
};

struct TreeNode {
  BlockNode node;
  std::optional<std::vector<TreeNode>> children;

  // The li node: the item's text, its content followed by the lists of its children.
  base::Result<BlockNode> try_into() &&;
};

// Replaces every run of list_item_flat nodes by ul/ol lists nested by the indents that
// `body` gives their blocks (`BodyModel::block_indent`); other nodes keep their place. Fails with
// kNoBid for a flat item without a string attribute bid. No item is ever dropped: an item nests
// under the nearest shallower item before it, or stands at the top of its run when there is none.
base::Result<std::vector<BlockNode>> to_bulleted_list(const doc::BodyModel& body,
                                                      std::vector<BlockNode> nodes);

// The items of the queue's front level and, under each, the deeper items after it.
std::vector<TreeNode> build_tree(std::deque<NodeMeta>& queue);
// Groups siblings into ul and ol wrappers by kind (type "1" is ordered).
base::Result<std::vector<BlockNode>> tree_to_list(std::vector<TreeNode> siblings);

}  // namespace roro_vor::note::block::render::nodes::list_item_flat
