/*
 * Reads many notes for publishing with batched queries instead of separate ones for each note.
 * read_page_notes first loads the latest versions, then parses the bodies and gathers their block
 * keys, and finally loads those blocks together and deals them out to the notes. The result has
 * one entry for each requested id, in the same order. A note that is absent, has an unreadable
 * folder path or a bad body carries its own error, while a failed batch query fails the whole
 * call.
 */
#include "note-app/publish/page_reads.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "note-app/dir/details.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note/doc.hpp"
#include "note-entity/entity/doc.hpp"

namespace roro_vor::publish::render {
namespace {

namespace d = zeva_dizadu::entity::doc;
using note::block::block::BlockItem;
using note::doc::DocItem;

// The latest version of each of `ids` (the first the database gives, as a read of one
// note takes).
base::Result<std::unordered_map<std::string, DocItem>> latest_versions(
    db::Executor& db, const std::string& zone_id, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, DocItem> latest;
  // Each query takes at most kReadKeys ids. If that were 2, five ids would be read as the ranges
  // 0-2, 2-4 and 4-5. An empty list runs no query.
  for (size_t start = 0; start < ids.size(); start += kReadKeys) {
    const size_t end = std::min(ids.size(), start + kReadKeys);
    std::vector<db::Value> keys(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto rows = KIV_TRY(db.fetch_all<DocItem>(db::select_fields(d::Entity{}, note::doc::kDocItemFields)
                                                  .where(db::eq(d::Column::ZoneId, zone_id))
                                                  .where(db::is_in(d::Column::Id, std::move(keys)))
                                                  .where(db::eq(d::Column::Latest, 1))));
    for (DocItem& row : rows) {
      // The id is copied first because the row it belongs to is moved in the next statement.
      // try_emplace keeps the entry already there, which makes the first row win.
      std::string id = row.id;
      latest.try_emplace(std::move(id), std::move(row));
    }
  }
  return latest;
}

// The stored blocks of every key in `keys`, by version key.
base::Result<std::unordered_map<std::string, BlockItem>> stored_blocks(
    db::Executor& db, const std::string& zone_id, const std::vector<std::string>& keys) {
  std::unordered_map<std::string, BlockItem> blocks;
  note::block::block::Block store(db, zone_id);
  for (size_t start = 0; start < keys.size(); start += kReadKeys) {
    const size_t end = std::min(keys.size(), start + kReadKeys);
    std::vector<std::string> part(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                  keys.begin() + static_cast<std::ptrdiff_t>(end));
    for (BlockItem& item : KIV_TRY(store.fetch(part))) {
      std::string key = item.id_key();
      blocks.try_emplace(std::move(key), std::move(item));
    }
  }
  return blocks;
}

// The blocks of one body as `Block::fetch` orders them: each stored key once, at the last
// place the body names it.
std::vector<BlockItem> body_blocks(const std::vector<std::string>& keys,
                                   const std::unordered_map<std::string, BlockItem>& stored) {
  // The views point into keys, which outlives the map. For the keys a, b, a the map holds a=2 and
  // b=1, so the loop below skips position 0 and returns b, then a.
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
  std::vector<BlockItem> items;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (last[keys[i]] != i) continue;
    auto found = stored.find(keys[i]);
    // The block is copied, not moved, because several notes may name the same one. A key without a
    // stored block is left out silently.
    if (found != stored.end()) items.push_back(found->second);
  }
  return items;
}

}  // namespace

base::Result<std::vector<base::Result<PageNote>>> read_page_notes(
    db::Executor& db, std::string_view zone_id, const std::vector<std::string>& ids) {
  const std::string zone(zone_id);
  auto latest = KIV_TRY(latest_versions(db, zone, ids));

  // Each note's body and block keys; every folder path is read once.
  std::vector<base::Result<PageNote>> notes;
  // Indexed like ids. A note that fails leaves its slot empty, so positions still agree in the
  // final loop.
  std::vector<std::vector<std::string>> body_keys(ids.size());
  std::vector<std::string> all_keys;
  std::map<std::string, base::Status> paths;
  notes.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    auto found = latest.find(ids[i]);
    if (found == latest.end()) {
      notes.emplace_back(base::Error("not found"));
      continue;
    }
    DocItem& doc = found->second;
    auto path = paths.find(doc.path_id);
    if (path == paths.end()) {
      auto details = dir::details::path_details(db, zone, doc.path_id);
      // A default status stands for success. Failures are cached as well, so every note in an
      // unreadable folder gets the same error without another read.
      base::Status status;
      if (!details.ok()) status = std::move(details).error();
      path = paths.emplace(doc.path_id, std::move(status)).first;
    }
    if (!path->second.ok()) {
      notes.emplace_back(path->second.error());
      continue;
    }
    // One note given twice reads its data once for each.
    auto body = note::doc::BodyModel::try_from(doc.data);
    if (!body.ok()) {
      notes.emplace_back(std::move(body).error());
      continue;
    }
    PageNote note;
    note.id = ids[i];
    note.title = doc.title;
    // The row is the latest version of the note, so the time it was created is the time the note
    // was last changed.
    note.update_at = doc.create_at;
    note.body.body = std::move(body).value();
    body_keys[i] = note.body.body.block_ids();
    all_keys.insert(all_keys.end(), body_keys[i].begin(), body_keys[i].end());
    notes.emplace_back(std::move(note));
  }
  // Sorting brings equal keys together so that unique can drop them, and a block shared by several
  // notes is fetched once. The order within each body is not lost, as body_keys still holds it.
  std::sort(all_keys.begin(), all_keys.end());
  all_keys.erase(std::unique(all_keys.begin(), all_keys.end()), all_keys.end());
  const auto stored = KIV_TRY(stored_blocks(db, zone, all_keys));
  // Needs a second pass, because the blocks are read only after every body has given its keys.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].ok()) notes[i]->body.blocks = body_blocks(body_keys[i], stored);
  }
  return notes;
}

}  // namespace roro_vor::publish::render
