/*
 * Turns runs of flat, indented list items into nested list nodes. Items are queued until another
 * kind of node or the end of the input closes the run; the queue is then folded into a tree by
 * indent, and the siblings at each level become ul and ol nodes. The conversion recurses between
 * tree_to_list and TreeNode::try_into, one round per nesting level. Nodes are moved rather than
 * copied on the way, so whatever is needed from an item has to be read before it is handed on.
 */
#include "note-app/note/block/render/nodes/list_item_flat.hpp"

#include "note-app/note/block/render/nodes.hpp"

namespace roro_vor::note::block::render::nodes::list_item_flat {

namespace {

BlockNode wrapper(bool ordered, std::vector<BlockNode> items) {
  BlockNode list;
  list.type = ordered ? "ol" : "ul";
  list.content = std::move(items);
  return list;
}

// Every item of the queue: build_tree stops at an item shallower than the run's first,
// so the rest of the run starts a new top level instead of being lost.
std::vector<TreeNode> build_forest(std::deque<NodeMeta>& queue) {
  std::vector<TreeNode> roots;
  while (!queue.empty()) {
    // build_tree pops at least the front item of a non-empty queue, so this loop ends. Indents 2,
    // 1, 0 take three calls and give three roots.
    std::vector<TreeNode> level = build_tree(queue);
    for (TreeNode& t : level) roots.push_back(std::move(t));
  }
  return roots;
}

base::Status flush(std::deque<NodeMeta>& queue, std::vector<BlockNode>& out) {
  if (queue.empty()) return {};
  auto lists = KIV_TRY(tree_to_list(build_forest(queue)));
  for (BlockNode& list : lists) out.push_back(std::move(list));
  return {};
}

}  // namespace

base::Result<BlockNode> TreeNode::try_into() && {
  BlockNode li;
  li.type = "li";
  li.text = std::move(node.text);
  // An item without content gets an empty vector, so the li's content is set in either case.
  std::vector<BlockNode> content =
      node.content ? std::move(*node.content) : std::vector<BlockNode>{};
  if (children) {
    auto lists = KIV_TRY(tree_to_list(std::move(*children)));
    for (BlockNode& list : lists) content.push_back(std::move(list));
  }
  li.content = std::move(content);
  return li;
}

std::vector<TreeNode> build_tree(std::deque<NodeMeta>& queue) {
  std::vector<TreeNode> siblings;
  if (queue.empty()) return siblings;
  uint8_t level = queue.front().indent;
  siblings.push_back(TreeNode{std::move(queue.front().node), std::nullopt});
  queue.pop_front();
  while (!queue.empty()) {
    uint8_t indent = queue.front().indent;
    if (indent == level) {
      siblings.push_back(TreeNode{std::move(queue.front().node), std::nullopt});
      queue.pop_front();
    } else if (indent > level) {
      // A deeper run that comes back to a level still deeper than this one (indents
      // 0, 2, 1) is followed by another deeper run: both belong to the last sibling.
      std::vector<TreeNode> sub = build_tree(queue);
      // The first item was pushed before the loop, so there is a last sibling to take the
      // children.
      auto& children = siblings.back().children;
      if (!children) {
        children = std::move(sub);
      } else {
        for (TreeNode& t : sub) children->push_back(std::move(t));
      }
    } else {
      // The shallower item stays queued for the caller to place.
      break;
    }
  }
  return siblings;
}

base::Result<std::vector<BlockNode>> tree_to_list(std::vector<TreeNode> siblings) {
  std::vector<BlockNode> lists;
  std::vector<BlockNode> group;
  // Starting as unordered is harmless: if the first item is ordered, the group is still empty and
  // only the flag changes.
  bool ordered = false;
  for (TreeNode& item : siblings) {
    // The kind is read first, since try_into consumes the item.
    bool item_ordered = is_ordered_item(item.node.attrs);
    if (item_ordered != ordered) {
      if (!group.empty()) lists.push_back(wrapper(ordered, std::move(group)));
      group = {};
      ordered = item_ordered;
    }
    group.push_back(KIV_TRY(std::move(item).try_into()));
  }
  if (!group.empty()) lists.push_back(wrapper(ordered, std::move(group)));
  return lists;
}

base::Result<std::vector<BlockNode>> to_bulleted_list(const doc::BodyModel& body,
                                                      std::vector<BlockNode> nodes) {
  std::vector<BlockNode> out;
  out.reserve(nodes.size());
  std::deque<NodeMeta> queue;
  const auto indents = body.block_indents();
  for (BlockNode& node : nodes) {
    if (node.type == "list_item_flat") {
      auto bid = node.attrs.value_string_maybe("bid");
      if (!bid) return base::Error(std::string(kNoBid));
      auto found = indents.find(*bid);
      uint8_t indent = found == indents.end() ? 0 : found->second;
      queue.push_back(NodeMeta{std::move(node), indent});
      continue;
    }
    // The pending lists go out before this node, which keeps document order.
    KIV_TRY(flush(queue, out));
    out.push_back(std::move(node));
  }
  KIV_TRY(flush(queue, out));
  return out;
}

}  // namespace roro_vor::note::block::render::nodes::list_item_flat
