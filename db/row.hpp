#pragma once
// One result row: cells by column name, read into record fields with `get`.
//
//   static base::Result<ZoneInfo> from_row(const db::Row& row) {
//     return ZoneInfo{KIV_TRY(row.get<std::string>(Column::Id)),
//                     KIV_TRY(row.get<db::UtcDateTime>(Column::UpdateAt)), ...};
//   }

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

 private:
  static base::Error missing_column(std::string_view column);

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> cells_;
};

}  // namespace db
