#pragma once
// The ten migrations of the schema, one module each, named by its version text. Each
// module's table definition (`User()`, `Zone()`, ...) names the table and its columns
// once; the statements are built from it. The list never shrinks: existing databases
// record every version, and a recorded version without its migration stops the start.

#include <string_view>

#include "db/schema.hpp"

// Declares a module: its version text and its table definition.
#define KIV_MIGRATION_MODULE(version, Table)             \
  namespace migration::version {                         \
  inline constexpr std::string_view kVersion = #version; \
  const db::TableDef& Table();                           \
  }

KIV_MIGRATION_MODULE(m20221226_120257_create_user, User)
KIV_MIGRATION_MODULE(m20221226_143136_create_zone, Zone)
KIV_MIGRATION_MODULE(m20221226_145821_create_note_tag, NoteTag)
KIV_MIGRATION_MODULE(m20221226_150811_create_dir_name, DirName)
KIV_MIGRATION_MODULE(m20221226_150814_create_dir_path, DirPath)
KIV_MIGRATION_MODULE(m20221226_152854_create_block, Block)
KIV_MIGRATION_MODULE(m20221226_152858_create_doc, Doc)
KIV_MIGRATION_MODULE(m20221226_160109_create_file, File)
KIV_MIGRATION_MODULE(m20221226_160725_create_workspace, Workspace)
KIV_MIGRATION_MODULE(m20221226_160729_create_publish, Publish)

#undef KIV_MIGRATION_MODULE
