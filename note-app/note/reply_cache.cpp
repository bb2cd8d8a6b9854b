/*
 * Answers a stored reply only while its generation and age both hold, and hands out text pointers
 * that share ownership of the entry.
 */
#include "note-app/note/reply_cache.hpp"

namespace roro_vor::note::reply_cache {

Text ReplyCache::get(std::string_view key, uint64_t generation) {
  auto entry = entries_.get(key);
  if (!entry || entry->generation != generation || clock_() - entry->began >= kReplyMaxAge) {
    return nullptr;
  }
  // The text keeps its entry alive.
  return Text(entry, &entry->text);
}

Text ReplyCache::put(std::string key, uint64_t generation, Clock::time_point began,
                     std::string text) {
  auto entry = std::make_shared<const Entry>(Entry{std::move(text), generation, began});
  // The caller's text does not depend on the cache keeping the entry, since `entry` owns it too.
  entries_.put(std::move(key), entry);
  return Text(entry, &entry->text);
}

ReplyCache& REPLY_CACHE() {
  static ReplyCache cache(kReplyCacheBytes);
  return cache;
}

}  // namespace roro_vor::note::reply_cache
