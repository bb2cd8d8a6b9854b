#pragma once
// The secondary indexes of the schema. The migrations made the tables with their primary
// keys only, and they are history: a database records each of them. The indexes that
// the queries need are ensured at every start after the migrations instead, each with
// CREATE INDEX IF NOT EXISTS and not recorded anywhere, so a database that has them
// still opens with a build that does not know them, and a second start changes nothing.
//
// What each index serves:
//   doc:      a note's latest version (saves, reads, a note's zone), a note's version at
//             a time, and a zone's listing of latest versions in time order;
//   note_tag: a note's tags, and adding or removing one;
//   dir_name: a folder's child of a name;
//   dir_path: a folder's ancestors and its direct children in the closure table;
//   zone:     a user's zones (the zone list and a user's first zone).
// Look-ups by primary key (blocks and versions by version key, a zone by id, a folder
// by id) need none.

#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"

namespace migration {

struct TableIndex {
  const db::TableDef& table;
  db::IndexDef index;
};

// Every secondary index, in the order it is made.
const std::vector<TableIndex>& schema_indexes();

// Makes the indexes of `schema_indexes` that the database lacks; each statement's error
// is returned as it is.
base::Status ensure_indexes(db::Executor& executor);

}  // namespace migration
