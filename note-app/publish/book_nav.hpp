#pragma once
// The navigation tree of a book: its JSON form as stored in a publication's `toc`, the
// reading order (pre-order walk), lookups by id, the neighbours of a page and the
// assignment of every entry's link. Trees come from users: they are walked with an
// explicit stack, and reading refuses one deeper than kMaxDepth levels.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace roro_vor::publish::book_nav {

// The deepest tree that is read: a top-level entry is at depth 1.
inline constexpr size_t kMaxDepth = 128;

struct BookNavNode {
  std::string id;
  std::string title;
  std::optional<std::string> url;
  // Absent and empty are different values, written back as null and [].
  std::optional<std::vector<BookNavNode>> children;

  BookNavNode() = default;
  BookNavNode(std::string node_id, std::string node_title,
              std::optional<std::vector<BookNavNode>> node_children = std::nullopt)
      : id(std::move(node_id)), title(std::move(node_title)), children(std::move(node_children)) {}
};

// A link to a neighbouring page: the entry's title and link ("" without one).
struct NavItem {
  std::string title;
  std::string url;

  static NavItem from(const BookNavNode& node);
};
void to_json(nlohmann::json& j, const NavItem& item);

class BookNavNodes {
 public:
  BookNavNodes() = default;
  explicit BookNavNodes(std::vector<BookNavNode> nodes) : nodes_(std::move(nodes)) {}

  // Reads a `toc` value: an array of entries {"id", "title", "url"?, "children"?}.
  // Fails with the reader's text (naming "struct BookNavNode"), or "navigation tree
  // deeper than 128 levels".
  static base::Result<BookNavNodes> from_json(const nlohmann::json& value);
  // The entries as {"children", "id", "title", "url"}, nulls kept.
  nlohmann::json to_json() const;

  const std::vector<BookNavNode>& nodes() const { return nodes_; }

  std::vector<const BookNavNode*> flat_nodes() const;
  std::vector<std::string> flat_ids() const;
  // The first entry of the walk with that id.
  const BookNavNode* node(std::string_view id) const;
  // The entries before and after the first occurrence of `id` in the walk, each looked
  // up again by id (so a repeated id resolves to its first entry).
  std::pair<const BookNavNode*, const BookNavNode*> nearest(std::string_view id) const;
  // `nearest` of every id of the tree, found in one walk: a caller that needs the
  // neighbours of many pages asks once instead of walking the tree for each. The
  // pointers stay valid while the tree is not changed.
  using Neighbours =
      std::unordered_map<std::string, std::pair<const BookNavNode*, const BookNavNode*>>;
  Neighbours all_nearest() const;
  // Sets every entry's `url` to the link of its id; ids without a link get none.
  void update_url(const std::map<std::string, std::string, std::less<>>& links,
                  std::string_view extension);

 private:
  std::vector<BookNavNode> nodes_;
};

}  // namespace roro_vor::publish::book_nav
