#pragma once
// Inside the data layer: the prepared statements of one connection, found by their SQL
// text. Preparing a statement costs more than running it, and a server pays a round trip
// for it, so a connection keeps the statements it ran last. The cache is bounded: when
// it is full, the statement used least recently makes room. Not synchronised; a
// connection is used by one thread at a time.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace db::detail {

template <class Entry>
class StatementCache {
 public:
  static constexpr size_t kDefaultCapacity = 64;

  explicit StatementCache(size_t capacity = kDefaultCapacity)
      : capacity_(capacity == 0 ? 1 : capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The entry of `sql`, now the most recently used one; null when there is none.
  Entry* find(std::string_view sql) {
    auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->entry;
  }

  // Keeps `entry` for `sql` (which must not be cached yet) as the most recently used
  // one. When the cache was full, the least recently used entry is handed back so that
  // its owner can release what the server holds for it.
  std::pair<Entry*, std::optional<Entry>> insert(std::string sql, Entry entry) {
    std::optional<Entry> evicted;
    if (order_.size() >= capacity_) {
      Node& last = order_.back();
      index_.erase(std::string_view(last.sql));
      evicted.emplace(std::move(last.entry));
      order_.pop_back();
    }
    order_.push_front(Node{std::move(sql), std::move(entry)});
    index_.emplace(std::string_view(order_.front().sql), order_.begin());
    return {&order_.front().entry, std::move(evicted)};
  }

  // Drops the entry of `sql`, handing it back; nothing when there is none.
  std::optional<Entry> erase(std::string_view sql) {
    auto found = index_.find(sql);
    if (found == index_.end()) return std::nullopt;
    auto node = found->second;
    index_.erase(found);
    std::optional<Entry> out(std::move(node->entry));
    order_.erase(node);
    return out;
  }

  // Drops every entry (a session that was closed has no prepared statements left).
  void clear() {
    index_.clear();
    order_.clear();
  }

  size_t size() const { return order_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  struct Node {
    std::string sql;
    Entry entry;
  };

  size_t capacity_;
  // Most recently used first; the index's keys view the texts held by the nodes, which
  // stay where they are while the list is reordered.
  std::list<Node> order_;
  std::unordered_map<std::string_view, typename std::list<Node>::iterator> index_;
};

}  // namespace db::detail
