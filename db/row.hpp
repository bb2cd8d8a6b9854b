#pragma once
// One result row: cells by column name, read into record fields with `read` or `get`.
//
//   static base::Result<ZoneInfo> from_row(const db::Row& row) {
//     ZoneInfo zone;
//     KIV_TRY(row.read(Column::Id, zone.id));
//     KIV_TRY(row.read(Column::UpdateAt, zone.update_at));
//     return zone;
//   }
//
// (Not `ZoneInfo{KIV_TRY(...), KIV_TRY(...)}`: g++ does not destroy the members already
// built when a statement expression returns out of an aggregate initialiser.)

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/statement.hpp"
#include "db/value.hpp"

namespace db {

class Row {
 public:
  // `names` is shared by every row of one result.
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> cells);

  size_t size() const { return cells_.size(); }
  std::string_view name(size_t index) const { return (*names_)[index]; }
  const Value& at(size_t index) const { return cells_[index]; }
  // The cell of the first column with that name, or nullptr.
  const Value* find(std::string_view column) const;

  // The cell of `column` converted by `from_value<T>`; a column the result does not
  // have is a query error.
  template <class T>
  base::Result<T> get(Iden column) const {
    const Value* cell = find(column.name());
    if (cell == nullptr) return missing_column(column.name());
    return from_value<T>(*cell, column.name());
  }

  // `get` into an existing field.
  template <class T>
  base::Status read(Iden column, T& field) const {
    auto value = get<T>(column);
    if (!value.ok()) return std::move(value).error();
    field = std::move(value).value();
    return {};
  }

 private:
  static base::Error missing_column(std::string_view column);

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> cells_;
};

}  // namespace db
