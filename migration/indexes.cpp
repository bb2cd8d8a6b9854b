/*
 * Keeps the secondary indexes as a table of data and creates them through a schema manager on the
 * caller's executor. The list is walked in order and the first error ends the walk, leaving later
 * entries untried.
 */
#include "migration/indexes.hpp"

#include "migration/migration_trait.hpp"
#include "migration/migrations.hpp"

namespace migration {

const std::vector<TableIndex>& schema_indexes() {
  // Built on the first call and kept for the life of the program. Each entry holds its table by
  // reference, so the table functions must return objects that live as long, as function-local
  // statics do.
  static const std::vector<TableIndex> indexes{
      // The note id leads, so a note's zone is found by its id alone.
      {m20221226_152858_create_doc::Doc(), {"idx_doc_note_latest", {"id", "zone_id", "latest"}}},
      {m20221226_152858_create_doc::Doc(),
       {"idx_doc_note_create_at", {"id", "zone_id", "create_at"}}},
      {m20221226_152858_create_doc::Doc(),
       {"idx_doc_zone_latest_create_at", {"zone_id", "latest", "create_at"}}},
      {m20221226_145821_create_note_tag::NoteTag(),
       {"idx_note_tag_zone_note_tag", {"zone_id", "note_id", "tag"}}},
      {m20221226_150811_create_dir_name::DirName(),
       {"idx_dir_name_zone_parent_name", {"zone_id", "parent_id", "name"}}},
      {m20221226_150814_create_dir_path::DirPath(),
       {"idx_dir_path_ancestor_depth", {"ancestor", "depth"}}},
      {m20221226_150814_create_dir_path::DirPath(),
       {"idx_dir_path_descendant_depth", {"descendant", "depth"}}},
      {m20221226_143136_create_zone::Zone(), {"idx_zone_uid", {"uid"}}},
  };
  return indexes;
}

base::Status ensure_indexes(db::Executor& executor) {
  SchemaManager manager(executor);
  for (const TableIndex& entry : schema_indexes()) {
    // Returns early on an error, so success means that every entry went through.
    KIV_TRY(manager.create_index(entry.table, entry.index));
  }
  return {};
}

}  // namespace migration
