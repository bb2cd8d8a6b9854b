// The rows of note saves inserted straight into SQLite through one connection, the
// reference of the save figures of bench/notes/run.sh:
//   note-save-raw <folder> [seconds] [blocks per note]
// Makes a database in <folder> with the schema the server makes (WAL mode, the default
// synchronous setting), then for the given time (default 10 s) saves note after note as
// the editor does: one transaction of the note's new block rows, then one of its new
// document row, each row one prepared INSERT of the values the server would write.
// Prints the saves per second.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "migration/migrator.hpp"

namespace {

struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

[[noreturn]] void fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

void bind_text(sqlite3* db, sqlite3_stmt* s, int at, const std::string& text) {
  if (sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    fail(db, "bind");
  }
}

void step(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) fail(db, "insert");
  sqlite3_reset(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: note-save-raw <folder> [seconds] [blocks per note]\n");
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/raw.db";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const int blocks = argc > 3 ? std::atoi(argv[3]) : 20;
  {
    auto made = migration::connect_and_migrate("sqlite://" + file + "?mode=rwc");
    if (!made.ok()) {
      std::fprintf(stderr, "%s\n", made.error().one_line().c_str());
      return 1;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail(db, "open");
  exec(db, "PRAGMA journal_mode = WAL");
  Statement block, doc;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO \"block\" (\"id_key\", \"id\", \"create_at\", \"fork_from\", "
                         "\"zone_id\", \"category\", \"data\", \"inner_link\") "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &block.handle, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO \"doc\" (\"id_key\", \"id\", \"create_at\", \"fork_from\", "
                         "\"zone_id\", \"path_id\", \"category\", \"data\", \"latest\", \"title\", "
                         "\"summary\", \"source\", \"version\") "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &doc.handle, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
  const std::string zone = "BenchZone0000001";
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long saves = 0;
  while (std::chrono::steady_clock::now() < until) {
    const long n = saves + 1;
    std::string body = "[";
    exec(db, "BEGIN");
    for (int b = 0; b < blocks; ++b) {
      const std::string id = fmt::format("raw-b{}-{}", n, b);
      const std::string data = fmt::format(
          R"({{"content":[{{"text":"Paragraph {} of the benchmark note, with some words in it.","type":"text"}}],"type":"paragraph"}})",
          b);
      bind_text(db, block.handle, 1, id + "@" + std::to_string(n));
      bind_text(db, block.handle, 2, id);
      sqlite3_bind_int64(block.handle, 3, n);
      sqlite3_bind_int64(block.handle, 4, 0);
      bind_text(db, block.handle, 5, zone);
      bind_text(db, block.handle, 6, "kivx");
      bind_text(db, block.handle, 7, data);
      bind_text(db, block.handle, 8, "[]");
      step(db, block.handle);
      body += fmt::format(R"({}{{"bid":"{}@{}","collapse":false,"indent":0}})", b ? "," : "", id, n);
    }
    exec(db, "COMMIT");
    body += "]";
    exec(db, "BEGIN");
    bind_text(db, doc.handle, 1, "raw-note@" + std::to_string(n));
    bind_text(db, doc.handle, 2, "raw-note");
    sqlite3_bind_int64(doc.handle, 3, n);
    sqlite3_bind_int64(doc.handle, 4, 0);
    bind_text(db, doc.handle, 5, zone);
    bind_text(db, doc.handle, 6, "");
    bind_text(db, doc.handle, 7, "kivx");
    bind_text(db, doc.handle, 8, R"({"body":)" + body + R"(,"ver":1})");
    sqlite3_bind_int64(doc.handle, 9, 1);
    bind_text(db, doc.handle, 10, "Benchmark note");
    bind_text(db, doc.handle, 11, "");
    bind_text(db, doc.handle, 12, "");
    bind_text(db, doc.handle, 13, "");
    step(db, doc.handle);
    exec(db, "COMMIT");
    ++saves;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(db);
  std::printf("raw saves/s %.1f (%ld saves of %d blocks in %.2f s)\n", static_cast<double>(saves) / elapsed, saves,
              blocks, elapsed);
  return 0;
}
