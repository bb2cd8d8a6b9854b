#include "note-app/note/html_cache.hpp"

namespace roro_vor::note::html_cache {

HtmlCache::HtmlCache(size_t budget_bytes)
    : shard_budget_(budget_bytes / kShards), shards_(kShards) {}

std::string HtmlCache::key(std::initializer_list<std::string_view> parts) {
  // Each part as its length, ":", its bytes.
  std::string out;
  for (std::string_view part : parts) {
    out.append(std::to_string(part.size())).push_back(':');
    out.append(part);
  }
  return out;
}

Html HtmlCache::get(std::string_view key) {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mu);
  auto found = shard.index.find(key);
  if (found == shard.index.end()) return nullptr;
  shard.order.splice(shard.order.begin(), shard.order, found->second);
  return found->second->html;
}

void HtmlCache::erase(Shard& shard, std::list<Entry>::iterator it) {
  shard.bytes -= it->cost;
  shard.index.erase(std::string_view(it->key));
  shard.order.erase(it);
}

void HtmlCache::put(std::string key, Html html) {
  if (!html) return;
  const size_t cost = key.size() + html->size() + kEntryOverhead;
  if (cost > shard_budget_ / 8) return;
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mu);
  if (auto found = shard.index.find(std::string_view(key)); found != shard.index.end()) {
    erase(shard, found->second);
  }
  shard.order.push_front(Entry{std::move(key), std::move(html), cost});
  auto it = shard.order.begin();
  // The view points into the list node's key, which does not move.
  shard.index.emplace(std::string_view(it->key), it);
  shard.bytes += cost;
  while (shard.bytes > shard_budget_) erase(shard, std::prev(shard.order.end()));
}

size_t HtmlCache::bytes() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.bytes;
  }
  return n;
}

size_t HtmlCache::size() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.order.size();
  }
  return n;
}

void HtmlCache::clear() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    shard.index.clear();
    shard.order.clear();
    shard.bytes = 0;
  }
}

HtmlCache& HTML_CACHE() {
  static HtmlCache cache(kHtmlCacheBytes);
  return cache;
}

}  // namespace roro_vor::note::html_cache
