#pragma once
// For tests: a migrated SQLite database in a folder of its own, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/utils.hpp"
#include "migration/migrator.hpp"

namespace migration::testing {

class TempDatabase {
 public:
  TempDatabase()
      : dir_(std::filesystem::path(::testing::TempDir()) / ("db-" + base::utils::kiv_nanoid())) {
    std::filesystem::create_directories(dir_);
    auto db = connect_and_migrate("sqlite://" + (dir_ / "t.db").string() + "?mode=rwc");
    if (db.ok()) {
      db_.emplace(std::move(db).value());
    } else {
      ADD_FAILURE() << db.error().one_line();
    }
  }
  ~TempDatabase() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  // Throws when the database could not be made (the failure is already reported).
  db::Database& db() { return db_.value(); }
  bool ok() const { return db_.has_value(); }

 private:
  std::filesystem::path dir_;
  std::optional<db::Database> db_;
};

}  // namespace migration::testing
