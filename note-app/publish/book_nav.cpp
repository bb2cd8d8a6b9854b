/*
 * Turns nested JSON entries into an owned tree of nodes and back, and answers questions about the
 * order in which the entries are read. Parsing and writing each keep their own work list and place
 * results through pointers, so the vector or array pointed into must not grow while such a pointer
 * is waiting. The id and neighbour lookups all rest on one pre-order listing of the tree, rebuilt
 * on each call. Link assignment uses the same walk but changes the nodes in place.
 */
#include "note-app/publish/book_nav.hpp"

#include <fmt/format.h>

namespace roro_vor::publish::book_nav {
namespace {

constexpr std::string_view kRecord = "struct BookNavNode";

base::Error invalid_type(const nlohmann::json& j, std::string_view expected) {
  return base::Error(fmt::format("invalid type: {}, expected {}", j.type_name(), expected));
}

// An optional text member: absent and null read as none.
base::Result<std::optional<std::string>> optional_text(const nlohmann::json& entry,
                                                       const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(*it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Null is refused here, unlike in `optional_text`: a null id gives "invalid type: null, expected a
// string".
base::Result<std::string> required_text(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) return base::Error(fmt::format("missing field `{}`", name));
  if (!it->is_string()) return invalid_type(*it, "a string");
  return it->get<std::string>();
}

// One entry without its children; `children` receives the array to read below it.
base::Result<BookNavNode> read_entry(const nlohmann::json& entry, const nlohmann::json** children) {
  if (!entry.is_object()) return invalid_type(entry, kRecord);
  BookNavNode node;
  node.id = KIV_TRY(required_text(entry, "id"));
  node.title = KIV_TRY(required_text(entry, "title"));
  node.url = KIV_TRY(optional_text(entry, "url"));
  *children = nullptr;
  auto it = entry.find("children");
  if (it != entry.end() && !it->is_null()) {
    if (!it->is_array()) return invalid_type(*it, "a sequence");
    // An empty array still creates the list, so it stays distinct from null, and `from_json` can
    // dereference it whenever `children` is set.
    node.children.emplace();
    *children = &*it;
  }
  return node;
}

// Calls `visit` on every entry in pre-order, with an explicit stack of sibling ranges.
template <class Nodes, class F>
void walk(Nodes& top, F visit) {
  using Iter = decltype(top.begin());
  std::vector<std::pair<Iter, Iter>> stack;
  stack.emplace_back(top.begin(), top.end());
  while (!stack.empty()) {
    auto& [it, end] = stack.back();
    if (it == end) {
      stack.pop_back();
      continue;
    }
    auto& node = *it;
    // Advanced before the push below: `emplace_back` may move the stack's elements and leave `it`
    // and `end` dangling. `node` refers into the tree, not the stack, and survives that.
    ++it;
    visit(node);
    if (node.children) stack.emplace_back(node.children->begin(), node.children->end());
  }
}

}  // namespace

NavItem NavItem::from(const BookNavNode& node) {
  return NavItem{node.title, node.url.value_or("")};
}

void to_json(nlohmann::json& j, const NavItem& item) {
  j = nlohmann::json{{"title", item.title}, {"url", item.url}};
}

base::Result<BookNavNodes> BookNavNodes::from_json(const nlohmann::json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  struct Work {
    const nlohmann::json* entries;
    std::vector<BookNavNode>* out;
    size_t depth;
  };
  std::vector<BookNavNode> top;
  std::vector<Work> stack{{&value, &top, 1}};
  while (!stack.empty()) {
    Work work = stack.back();
    stack.pop_back();
    // An empty list one level past the limit is let through since it adds no entry: with a limit
    // of 128, `children: []` under an entry at depth 128 passes, while a single entry in it fails.
    if (work.depth > kMaxDepth && !work.entries->empty()) {
      return base::Error(fmt::format("navigation tree deeper than {} levels", kMaxDepth));
    }
    // Reserved up front, so the children lists handed to the stack stay where they are.
    work.out->reserve(work.entries->size());
    // Child lists are noted by index and queued once all siblings are in place, when the address
    // of each one's own vector is final.
    std::vector<std::pair<size_t, const nlohmann::json*>> nested;
    for (const auto& entry : *work.entries) {
      const nlohmann::json* children = nullptr;
      work.out->push_back(KIV_TRY(read_entry(entry, &children)));
      if (children != nullptr) nested.emplace_back(work.out->size() - 1, children);
    }
    for (auto& [index, children] : nested) {
      stack.push_back({children, &*(*work.out)[index].children, work.depth + 1});
    }
  }
  return BookNavNodes(std::move(top));
}

nlohmann::json BookNavNodes::to_json() const {
  struct Work {
    const std::vector<BookNavNode>* nodes;
    nlohmann::json* out;
  };
  nlohmann::json top = nlohmann::json::array();
  std::vector<Work> stack{{&nodes_, &top}};
  while (!stack.empty()) {
    Work work = stack.back();
    stack.pop_back();
    for (const auto& node : *work.nodes) {
      work.out->push_back(nlohmann::json{{"id", node.id},
                                         {"title", node.title},
                                         {"url", node.url ? nlohmann::json(*node.url) : nullptr},
                                         {"children", nullptr}});
    }
    // Filled only now: the array no longer grows, so the pointers stay valid.
    for (size_t i = 0; i < work.nodes->size(); ++i) {
      const auto& node = (*work.nodes)[i];
      if (!node.children) continue;
      auto& slot = (*work.out)[i]["children"];
      // Set before the list is processed, so an empty list comes out as [] though nothing is
      // pushed into it.
      slot = nlohmann::json::array();
      stack.push_back({&*node.children, &slot});
    }
  }
  return top;
}

std::vector<const BookNavNode*> BookNavNodes::flat_nodes() const {
  std::vector<const BookNavNode*> out;
  walk(nodes_, [&](const BookNavNode& node) { out.push_back(&node); });
  return out;
}

std::vector<std::string> BookNavNodes::flat_ids() const {
  std::vector<std::string> out;
  walk(nodes_, [&](const BookNavNode& node) { out.push_back(node.id); });
  return out;
}

const BookNavNode* BookNavNodes::node(std::string_view id) const {
  for (const BookNavNode* node : flat_nodes()) {
    if (node->id == id) return node;
  }
  return nullptr;
}

// A missing id and the sole entry of a tree both give two nulls, so the result cannot tell them
// apart.
std::pair<const BookNavNode*, const BookNavNode*> BookNavNodes::nearest(std::string_view id) const {
  const Neighbours all = all_nearest();
  auto it = all.find(std::string(id));
  if (it == all.end()) return {nullptr, nullptr};
  return it->second;
}

BookNavNodes::Neighbours BookNavNodes::all_nearest() const {
  const auto nodes = flat_nodes();
  // A repeated id resolves to its first entry, as `node` finds it.
  std::unordered_map<std::string_view, const BookNavNode*> first;
  // The views point at the ids inside the tree, which outlives this map; `emplace` keeps the entry
  // already there for a repeated id.
  for (const BookNavNode* node : nodes) first.emplace(node->id, node);
  Neighbours out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const BookNavNode* prev = i > 0 ? first.at(nodes[i - 1]->id) : nullptr;
    const BookNavNode* next = i + 1 < nodes.size() ? first.at(nodes[i + 1]->id) : nullptr;
    // For ids A, B, A the third step works out (B, none) for A, but `emplace` leaves the (none, B)
    // of the first step in place.
    out.emplace(nodes[i]->id, std::make_pair(prev, next));
  }
  return out;
}

void BookNavNodes::update_url(const std::map<std::string, std::string, std::less<>>& links,
                              std::string_view /*extension*/) {
  walk(nodes_, [&](BookNavNode& node) {
    auto it = links.find(node.id);
    // A link read from JSON does not survive when its id is not in `links`: it is cleared, and
    // `to_json` writes null.
    node.url = it == links.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

}  // namespace roro_vor::publish::book_nav
