#pragma once
// Parts of the server that pull in large libraries (the script engine, image decoding,
// the network clients, the PostgreSQL and MySQL clients, git) are built as modules,
// `note-app-<name>.so` beside the binary, and loaded the first time they are needed: a
// server that never uses them never loads, relocates or holds those libraries.
//
// A module calls the rest of the program in the binary that loaded it (every executable
// of this tree exports its symbols), so it carries no second copy of our code or of its
// state. It hands the binary one table of functions through one C symbol; both are
// built together from this tree, so the table may carry C++ types. The table's first
// member is its version, which guards against a module left over from another build.

#include <string_view>

#include "base/error.hpp"

namespace base::module {

// Loads the module `name` once and returns the table it hands out, checked against
// `version`. The module is the file note-app-<name>.so (the name kiv_module() in
// cmake/Component.cmake gives it), and its entry is the C function
// kiv_<name>_module, "-" written "_" (kiv_db_server_module for "db-server"). It is looked
// for beside the running binary (how the server is installed and run); a build with
// tests also looks in the folder the build wrote it to (for test binaries in other
// folders). A module is never unloaded; a failure is kept too, so every later call
// answers the same error at once.
Result<const void*> load(std::string_view name, int version);

// The typed form: `Table` starts with `int version`.
template <class Table>
Result<const Table*> load_table(std::string_view name, int version) {
  const void* table = KIV_TRY(load(name, version));
  return static_cast<const Table*>(table);
}

}  // namespace base::module
