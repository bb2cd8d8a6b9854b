#pragma once
// The tags of the notes of one zone: one row per addition, the text as sent.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"

namespace roro_vor::note_tag::tag {

class NoteTag {
 public:
  // Lists return at most this many tags of a note; further rows are never returned.
  static constexpr uint64_t kListLimit = 100;

  NoteTag(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // Adds one row; an equal tag on the note adds another. The note is not looked up.
  base::Status add(std::string_view tag, std::string_view note_id);
  // Deletes every row of the note with exactly this tag; succeeds when none matched.
  base::Status remove(std::string_view tag, std::string_view note_id);
  // The note's tags in the database's order, at most kListLimit.
  base::Result<std::vector<std::string>> tags(std::string_view note_id);

 private:
  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace roro_vor::note_tag::tag
