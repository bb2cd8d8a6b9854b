#pragma once
// Whole replies of the reading route, kept in memory for a moment so that a note read
// again and again is answered without the database.
//
// A reply holds what several tables hold now (the version, the folder path, the zone's
// record, the blocks the HTML shows), and any save, folder change, zone change or block
// post can change it. So an entry is tied to the database handle's write generation
// (db/handle.hpp) it was read at, which every call that may write moves when it
// returns: an entry answers only while the generation is still the one it was read at
// and for at most `kReplyMaxAge` after its read began, so changes made by other
// processes show after that age at most.
//
// When an entry stops answering: at the first `run` or `transaction` call of the handle
// to return after its read began (whatever the call wrote), or `kReplyMaxAge` after its
// read began, whichever comes first. It leaves memory when the next read of its key puts
// a fresh reply in its place, or when it is the least recently read of its shard while
// the shard is over its share of `kReplyCacheBytes` (a reply larger than an eighth of
// that share is never kept).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "note-app/note/html_cache.hpp"

namespace roro_vor::note::reply_cache {

inline constexpr size_t kReplyCacheBytes = 16u << 20;
inline constexpr std::chrono::milliseconds kReplyMaxAge{1000};

using Clock = std::chrono::steady_clock;
using Text = std::shared_ptr<const std::string>;

class ReplyCache {
 public:
  explicit ReplyCache(size_t budget_bytes, std::function<Clock::time_point()> clock = &Clock::now)
      : entries_(budget_bytes), clock_(std::move(clock)) {}

  // The key of a reply: what the route reads besides the tables (the parts as given).
  static std::string key(std::initializer_list<std::string_view> parts) {
    return Entries::key(parts);
  }

  // Now, by the cache's clock: taken before the reads of a reply to keep.
  Clock::time_point now() const { return clock_(); }

  // The reply under `key` when it was read at `generation` less than `kReplyMaxAge`
  // ago; null otherwise.
  Text get(std::string_view key, uint64_t generation);
  // Keeps `text`, read at `generation` by a read that began at `began`, under `key`;
  // the text comes back, shared with the entry.
  Text put(std::string key, uint64_t generation, Clock::time_point began, std::string text);

  size_t bytes() const { return entries_.bytes(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string text;
    uint64_t generation = 0;
    Clock::time_point began;
    size_t size() const { return text.size(); }
  };
  using Entries = html_cache::SharedCache<Entry>;

  Entries entries_;
  std::function<Clock::time_point()> clock_;
};

// The process-wide cache of the reading route (`kReplyCacheBytes`).
ReplyCache& REPLY_CACHE();

}  // namespace roro_vor::note::reply_cache
