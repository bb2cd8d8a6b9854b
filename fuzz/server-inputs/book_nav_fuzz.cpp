// Any bytes as a book's navigation tree (the `toc` of a publication): the reader must
// answer a tree or an error, never crash, hang or throw. A tree it takes is at most
// kMaxDepth deep, reads back from its own JSON form into the same tree, and every lookup
// of the pages (the walk, the neighbours of each page, the links) keeps to the tree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "note-app/publish/book_nav.hpp"

namespace {

namespace nav = roro_vor::publish::book_nav;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

size_t deepest(const std::vector<nav::BookNavNode>& top) {
  size_t most = 0;
  std::vector<std::pair<const nav::BookNavNode*, size_t>> stack;
  for (const auto& n : top) stack.emplace_back(&n, 1);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    most = std::max(most, depth);
    if (node->children) {
      for (const auto& c : *node->children) stack.emplace_back(&c, depth + 1);
    }
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto read = nav::BookNavNodes::from_json(value);
  if (!read.ok()) return 0;
  nav::BookNavNodes tree = std::move(read).value();
  if (deepest(tree.nodes()) > nav::kMaxDepth) fault("deeper than the bound", "");

  const nlohmann::json again = tree.to_json();
  auto reread = nav::BookNavNodes::from_json(again);
  if (!reread.ok()) fault("its own JSON is refused", reread.error().one_line());
  if (reread->to_json() != again) fault("the JSON form does not read back", again.dump());

  const auto flat = tree.flat_nodes();
  const auto ids = tree.flat_ids();
  if (flat.size() != ids.size()) fault("walk and ids differ", "");
  std::map<std::string, std::string, std::less<>> links;
  for (size_t i = 0; i < ids.size(); ++i) {
    const nav::BookNavNode* first = tree.node(ids[i]);
    if (first == nullptr || first->id != ids[i]) fault("a page of the walk is not found", ids[i]);
    auto [prev, next] = tree.nearest(ids[i]);
    if (prev != nullptr && tree.node(prev->id) != prev) fault("a neighbour is no first entry", "");
    if (next != nullptr && tree.node(next->id) != next) fault("a neighbour is no first entry", "");
    if (i % 2 == 0) links.emplace(ids[i], "page-" + std::to_string(i));
  }
  tree.update_url(links, ".html");
  for (const nav::BookNavNode* node : tree.flat_nodes()) {
    auto link = links.find(node->id);
    if ((link != links.end()) != node->url.has_value()) fault("a link was set wrongly", node->id);
  }
  return 0;
}
