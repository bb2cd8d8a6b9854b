#include "migration/migrations.hpp"

namespace migration::m20221226_145821_create_note_tag {

const db::TableDef& NoteTag() {
  static const db::TableDef table{
      "note_tag",
      {
          db::ColumnDef::string("id", 19).not_null().primary_key(),
          db::ColumnDef::of("create_at", db::ColumnType::Timestamp).not_null(),
          db::ColumnDef::string("zone_id", 19).not_null(),
          // Note ids that pass the id validator have up to 32 bytes.
          db::ColumnDef::string("note_id", 19).not_null().server_width(32),
          db::ColumnDef::string("tag", 32).not_null(),
      }};
  return table;
}

}  // namespace migration::m20221226_145821_create_note_tag
