#pragma once
// The rendered HTML of note versions, kept in memory for the reading route.
//
// A version's body names block versions, and neither changes once stored, so the HTML
// of one version rendered the same way is the same every time. The key holds all that
// the render reads besides the stored rows: the zone, the version, the note the render
// is for, and the base of the file URLs that images get (a change of the server's
// address gives new keys; old entries age out). A render that left out a block that is
// not stored (yet) is never kept: posting that block later would change it.
//
// Bounded by bytes: every entry counts its key, its HTML and a fixed overhead, the least
// recently read entries go first when the budget is passed, and an HTML larger than an
// eighth of a shard's share is never kept. Safe from any thread; the entries are shared,
// so a reader keeps its HTML while another thread drops the entry.

#include <cstddef>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace roro_vor::note::html_cache {

// The budget of the process-wide cache.
inline constexpr size_t kHtmlCacheBytes = 32u << 20;

// A byte-bounded cache of shared values of type `T` under text keys: `T::size()` is what
// a value costs in bytes besides the fixed overhead. Safe from any thread.
template <class T>
class SharedCache {
 public:
  using Value = std::shared_ptr<const T>;

  // What one entry costs beyond its key and value (list node, map node, shared block).
  static constexpr size_t kEntryOverhead = 160;

  explicit SharedCache(size_t budget_bytes)
      : shard_budget_(budget_bytes / kShards), shards_(kShards) {}
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  // A key made of parts, joined so that no two lists of parts share a key: each part as
  // its length, ":", its bytes.
  static std::string key(std::initializer_list<std::string_view> parts) {
    std::string out;
    size_t length = 0;
    for (std::string_view part : parts) length += part.size() + 21;  // a length's digits and ":"
    out.reserve(length);
    for (std::string_view part : parts) {
      out.append(std::to_string(part.size())).push_back(':');
      out.append(part);
    }
    return out;
  }

  // The value under `key`, now the most recently read; null when none.
  Value get(std::string_view key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    auto found = shard.index.find(key);
    if (found == shard.index.end()) return nullptr;
    shard.order.splice(shard.order.begin(), shard.order, found->second);
    return found->second->value;
  }

  // Keeps `value` under `key` (replacing an entry of that key), then drops the least
  // recently read entries of its shard while the shard is over its share. A value that
  // would cost more than an eighth of a shard's share is not kept.
  void put(std::string key, Value value) {
    if (!value) return;
    const size_t cost = key.size() + value->size() + kEntryOverhead;
    if (cost > shard_budget_ / 8) return;
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    if (auto found = shard.index.find(std::string_view(key)); found != shard.index.end()) {
      erase(shard, found->second);
    }
    shard.order.push_front(Entry{std::move(key), std::move(value), cost});
    auto it = shard.order.begin();
    // The view points into the list node's key, which does not move.
    shard.index.emplace(std::string_view(it->key), it);
    shard.bytes += cost;
    while (shard.bytes > shard_budget_) erase(shard, std::prev(shard.order.end()));
  }

  // Bytes and entries held.
  size_t bytes() const {
    size_t n = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard lock(shard.mu);
      n += shard.bytes;
    }
    return n;
  }
  size_t size() const {
    size_t n = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard lock(shard.mu);
      n += shard.order.size();
    }
    return n;
  }
  void clear() {
    for (Shard& shard : shards_) {
      std::lock_guard lock(shard.mu);
      shard.index.clear();
      shard.order.clear();
      shard.bytes = 0;
    }
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    size_t cost = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr size_t kShards = 8;
  struct Shard {
    mutable std::mutex mu;
    std::list<Entry> order;  // most recently read first
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator, KeyHash> index;
    size_t bytes = 0;
  };
  Shard& shard_of(std::string_view key) { return shards_[KeyHash{}(key) % kShards]; }
  static void erase(Shard& shard, typename std::list<Entry>::iterator it) {
    shard.bytes -= it->cost;
    shard.index.erase(std::string_view(it->key));
    shard.order.erase(it);
  }

  const size_t shard_budget_;
  std::vector<Shard> shards_;
};

using Html = std::shared_ptr<const std::string>;
using HtmlCache = SharedCache<std::string>;

// The process-wide cache of the reading route (`kHtmlCacheBytes`).
HtmlCache& HTML_CACHE();

}  // namespace roro_vor::note::html_cache
