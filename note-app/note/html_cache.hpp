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

using Html = std::shared_ptr<const std::string>;

class HtmlCache {
 public:
  // What one entry costs beyond its key and HTML (list node, map node, shared block).
  static constexpr size_t kEntryOverhead = 160;

  explicit HtmlCache(size_t budget_bytes);
  HtmlCache(const HtmlCache&) = delete;
  HtmlCache& operator=(const HtmlCache&) = delete;

  // The key of a version's HTML: the parts joined so that no two lists of parts share
  // a key.
  static std::string key(std::initializer_list<std::string_view> parts);

  // The HTML under `key`, now the most recently read; null when none.
  Html get(std::string_view key);
  // Keeps `html` under `key` (replacing an entry of that key), then drops the least
  // recently read entries of its shard while the shard is over its share.
  void put(std::string key, Html html);

  // Bytes and entries held.
  size_t bytes() const;
  size_t size() const;
  void clear();

 private:
  struct Entry {
    std::string key;
    Html html;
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
    std::unordered_map<std::string_view, std::list<Entry>::iterator, KeyHash> index;
    size_t bytes = 0;
  };
  Shard& shard_of(std::string_view key) { return shards_[KeyHash{}(key) % kShards]; }
  static void erase(Shard& shard, std::list<Entry>::iterator it);

  const size_t shard_budget_;
  std::vector<Shard> shards_;
};

// The process-wide cache of the reading route (`kHtmlCacheBytes`).
HtmlCache& HTML_CACHE();

}  // namespace roro_vor::note::html_cache
