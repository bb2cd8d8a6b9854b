#pragma once
// The block store of one zone: block versions as the editor posts them, stored once and
// never changed, read back in the order the caller names their version keys.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "kit/validate.hpp"
#include "note-app/note/block/render/block.hpp"
#include "note-app/note/doc/body.hpp"

namespace roro_vor::note::block::block {

// One block version. `data` is the block's node tree as posted; `inner_link` is the
// JSON array of the note ids the tree links to, computed when the version is stored and
// filled when it is read back. It is never taken from a request and never written to a
// reply.
struct BlockItem {
  std::string id;
  int64_t create_at = 0;
  std::optional<int64_t> fork_from;
  std::string category;
  nlohmann::json data;
  std::optional<nlohmann::json> inner_link;

  std::string id_key() const;

  // The request form: "id", "create_at", "fork_from" (optional), "category", "data".
  static const tpls::validate::Schema<BlockItem>& schema();
  static base::Result<BlockItem> from_row(const db::Row& row);
};

// The reply form: exactly "category", "create_at", "data", "fork_from" (0 when none),
// "id".
void to_json(nlohmann::json& j, const BlockItem& item);

// The link index of a block's node tree: the `itemid` of every note link in depth-first
// pre-order, duplicates kept. A tree that does not read as a node tree fails with
// "deserialize BlockNode failed" and the decoder's error as cause.
base::Result<nlohmann::json> link_index(const nlohmann::json& data);

// The version keys and link indexes of a request's items, worked out before the
// database is reached: the writer's transaction then only runs statements.
struct PreparedBlocks {
  const std::vector<BlockItem>* items = nullptr;
  std::vector<std::string> keys;
  // Each item's link index, or the error of a tree that does not read.
  std::vector<base::Result<nlohmann::json>> links;

  static PreparedBlocks of(const std::vector<BlockItem>& items);
};

// The block service of one zone over one executor; every row it reads is the zone's and
// every row it writes carries the zone.
class Block {
 public:
  Block(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // Those of `keys` stored in the zone, in the database's order.
  base::Result<std::vector<std::string>> existed_keys(const std::vector<std::string>& keys);

  // Stores, in order, the items whose version key the zone does not hold yet (read once,
  // before the first insert). The first failure ends the insert: a tree that is no node
  // tree, or a statement that fails (a key stored in another zone, or given twice). The
  // rows go in savepoints, so that when `db_` is a transaction the items before a
  // failure can still be committed.
  base::Status insert(const std::vector<BlockItem>& items);
  // The same, for items prepared beforehand (which must outlive the call).
  base::Status insert(const PreparedBlocks& prepared);

  // The stored versions of the zone among `keys`, each once, ordered by the position of
  // its key in `keys` (the last position of a key given twice); unknown keys yield
  // nothing.
  base::Result<std::vector<BlockItem>> fetch(const std::vector<std::string>& keys);

 private:
  db::Executor& db_;
  std::string zone_id_;
};

using BlockNodes = std::vector<render::block::BlockNode>;

// The node tree of each item's `data`, in order; the first that does not read fails
// with "parse block data failed" over the reader's error.
base::Result<BlockNodes> block_nodes(const std::vector<BlockItem>& items);

// The stored versions of zone `zone_id` that `body` names, in body order, each once;
// versions the zone does not hold are left out.
base::Result<std::vector<BlockItem>> fetch_blocks(const doc::BodyModel& body, db::Executor& db,
                                                  std::string_view zone_id);

}  // namespace roro_vor::note::block::block
