/*
 * Stores block versions in a zone and reads them back by version key. On the way in, keys and link
 * lists are prepared first, keys already stored are skipped, and the remaining rows are inserted
 * inside savepoints. On the way out, the selected rows are put back into the order of the
 * requested keys. A version's key comes from its id and creation time together, so the same block
 * may be stored at several times.
 */
#include "note-app/note/block/block.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "note-app/note/version_key.hpp"
#include "note-entity/entity/block.hpp"

namespace roro_vor::note::block::block {
namespace {

namespace b = zeva_dizadu::entity::block;

// The columns a stored version is read back from.
constexpr std::array kBlockItemFields{
    db::field<&BlockItem::id>(b::Column::Id),
    db::field<&BlockItem::create_at>(b::Column::CreateAt),
    db::field<&BlockItem::fork_from>(b::Column::ForkFrom),
    db::field<&BlockItem::category>(b::Column::Category),
    db::field<&BlockItem::data>(b::Column::Data),
    db::field<&BlockItem::inner_link>(b::Column::InnerLink),
};

std::vector<db::Value> bound(const std::vector<std::string>& texts) {
  return std::vector<db::Value>(texts.begin(), texts.end());
}

}  // namespace

std::string BlockItem::id_key() const { return version_key(id, create_at); }

const tpls::validate::Schema<BlockItem>& BlockItem::schema() {
  using tpls::validate::Schema;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto s = Schema<BlockItem>("BlockItem")
                            .field("id", &BlockItem::id)
                            .field("create_at", &BlockItem::create_at)
                            .field("fork_from", &BlockItem::fork_from)
                            .field("category", &BlockItem::category)
                            .field("data", &BlockItem::data);
  return s;
}

base::Result<BlockItem> BlockItem::from_row(const db::Row& row) {
  return db::read_fields(row, kBlockItemFields);
}

void to_json(nlohmann::json& j, const BlockItem& item) {
  j = nlohmann::json{{"category", item.category},
                     {"create_at", item.create_at},
                     {"data", item.data},
                     {"fork_from", item.fork_from.value_or(0)},
                     {"id", item.id}};
}

base::Result<nlohmann::json> link_index(const nlohmann::json& data) {
  const auto tree = KIV_TRY(render::block::BlockNode::try_from(data));
  std::vector<std::string> links;
  // A link node whose attributes are no link record ends the walk: the links found
  // before it are kept and the block is stored all the same.
  (void)tree.walk_node(links);
  // A tree without links gives an empty array, not null.
  return nlohmann::json(links);
}

base::Result<BlockNodes> block_nodes(const std::vector<BlockItem>& items) {
  BlockNodes nodes;
  nodes.reserve(items.size());
  for (const BlockItem& item : items) {
    auto node = render::block::BlockNode::try_from(item.data);
    // One unreadable item fails the whole call, and the nodes parsed before it are dropped.
    if (!node.ok()) return base::Error("parse block data failed").caused_by(node.error());
    nodes.push_back(std::move(node).value());
  }
  return nodes;
}

base::Result<std::vector<BlockItem>> fetch_blocks(const doc::BodyModel& body, db::Executor& db,
                                                  std::string_view zone_id) {
  // A body naming a@1, b@1, a@1 yields b@1 and then a@1, because the later place of a repeated key
  // counts.
  return Block(db, std::string(zone_id)).fetch(body.block_ids());
}

base::Result<std::vector<std::string>> Block::existed_keys(const std::vector<std::string>& keys) {
  auto rows = KIV_TRY(db_.query(db::Select(b::Entity{})
                                    .column(b::Column::IdKey)
                                    .where(db::eq(b::Column::ZoneId, zone_id_))
                                    .where(db::is_in(b::Column::IdKey, bound(keys)))));
  std::vector<std::string> existed;
  existed.reserve(rows.size());
  for (const db::Row& row : rows) existed.push_back(KIV_TRY(row.get<std::string>(b::Column::IdKey)));
  return existed;
}

PreparedBlocks PreparedBlocks::of(const std::vector<BlockItem>& items) {
  PreparedBlocks prepared;
  // Only a pointer is kept, so the vector must neither be destroyed nor changed while the prepared
  // value is in use.
  prepared.items = &items;
  prepared.keys.reserve(items.size());
  prepared.links.reserve(items.size());
  for (const BlockItem& item : items) {
    prepared.keys.push_back(item.id_key());
    // The result is kept even when it is an error. The insert can then store the items before a
    // bad tree and report the error when it reaches that item.
    prepared.links.push_back(link_index(item.data));
  }
  return prepared;
}

base::Status Block::insert(const std::vector<BlockItem>& items) {
  return insert(PreparedBlocks::of(items));
}

base::Status Block::insert(const PreparedBlocks& prepared) {
  const std::vector<BlockItem>& items = *prepared.items;
  const std::vector<std::string>& keys = prepared.keys;
  const std::vector<std::string> stored = KIV_TRY(existed_keys(keys));
  // The rows of the new versions up to the first tree that does not read.
  std::vector<b::Model> rows;
  // Stays ok unless a tree fails to read, which lets it serve as the final answer on both ways out
  // below.
  base::Status unreadable;
  for (size_t i = 0; i < items.size(); ++i) {
    // This test comes before the look at the links, so a version already stored is skipped without
    // error even if its tree does not read.
    if (std::find(stored.begin(), stored.end(), keys[i]) != stored.end()) continue;
    const BlockItem& item = items[i];
    const base::Result<nlohmann::json>& links = prepared.links[i];
    if (!links.ok()) {
      unreadable = links.error();
      break;
    }
    b::Model& row = rows.emplace_back();
    row.id_key = keys[i];
    row.id = item.id;
    row.create_at = item.create_at;
    row.fork_from = item.fork_from.value_or(0);
    row.zone_id = zone_id_;
    row.category = item.category;
    row.data = item.data;
    row.inner_link = links.value();
  }
  auto insert_rows = [&](db::Executor& tx, size_t from, size_t to) -> base::Status {
    for (size_t i = from; i < to; ++i) KIV_TRY(tx.execute(db::insert(rows[i])));
    return {};
  };
  // All rows in one savepoint: a request whose rows all insert pays for one savepoint.
  if (db_.with_transaction([&](db::Executor& tx) { return insert_rows(tx, 0, rows.size()); })
          .ok()) {
    // With items 0 and 1 readable and 2 not, rows 0 and 1 are stored here and the error of item 2
    // is returned. Items after 2 are not looked at.
    return unreadable;
  }
  // A row failed and its savepoint took every row back: the rows are stored again one
  // savepoint each, so that those before the failing one stay, and its error is answered.
  for (size_t i = 0; i < rows.size(); ++i) {
    // If row 1 of 0, 1, 2 fails, row 0 stays stored, the error of row 1 is returned and row 2 is
    // not tried. Such an error takes the place of one from an unreadable tree further on.
    KIV_TRY(db_.with_transaction([&](db::Executor& tx) { return insert_rows(tx, i, i + 1); }));
  }
  return unreadable;
}

base::Result<std::vector<BlockItem>> Block::fetch(const std::vector<std::string>& keys) {
  // The views point into `keys`, which outlives the map. A repeated key overwrites its earlier
  // position: for k1, k2, k1 the map holds k1 at 2 and k2 at 1.
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < keys.size(); ++i) position[keys[i]] = i;
  auto items = KIV_TRY(db_.fetch_all<BlockItem>(db::select_fields(b::Entity{}, kBlockItemFields)
                                                    .where(db::eq(b::Column::ZoneId, zone_id_))
                                                    .where(db::is_in(b::Column::IdKey, bound(keys)))));
  std::vector<std::pair<size_t, BlockItem>> ranked;
  ranked.reserve(items.size());
  for (BlockItem& item : items) {
    // The key is worked out again from id and creation time because the key column is not among
    // the fields read. A row whose key is not found gets the largest rank and sorts to the end.
    auto found = position.find(item.id_key());
    ranked.emplace_back(found == position.end() ? std::numeric_limits<size_t>::max() : found->second,
                        std::move(item));
  }
  // Compares ranks only, since the items have no order of their own; rows of equal rank keep the
  // order the database gave them.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& c) { return a.first < c.first; });
  // The items were moved into `ranked` above, so the emptied shells are dropped before the vector
  // is filled again.
  items.clear();
  for (auto& [rank, item] : ranked) items.push_back(std::move(item));
  return items;
}

}  // namespace roro_vor::note::block::block
