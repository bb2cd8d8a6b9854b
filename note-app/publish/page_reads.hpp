#pragma once
// The notes of many export pages read at once: their latest versions and their stored
// blocks in a few statements, where reading each page's note alone takes several
// statements per page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/note/full.hpp"

namespace roro_vor::publish::render {

// The most keys one statement asks for.
inline constexpr size_t kReadKeys = 500;

// What a page needs of its note: the latest version's title and save time, and the body
// with its stored blocks as `note::full::fetch_body_blocks` gives them.
struct PageNote {
  std::string id;
  std::string title;
  int64_t update_at = 0;
  note::full::BodyBlocks body;
};

// The notes `ids` of zone `zone_id`: one entry per id, in order, holding the note or
// the failure that reading it alone (`note::full::DocFull::create`, then the body)
// would end with: "not found" without a latest version, the folder path's error, the
// body's error. A statement that fails fails the whole read.
base::Result<std::vector<base::Result<PageNote>>> read_page_notes(
    db::Executor& db, std::string_view zone_id, const std::vector<std::string>& ids);

}  // namespace roro_vor::publish::render
