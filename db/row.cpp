/*
 * Looks up a result row's cells by column name with a linear scan and builds the error for a
 * missing name.
 */
#include "db/row.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace db {

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> cells)
    : names_(std::move(names)), cells_(std::move(cells)) {}

const Value* Row::find(std::string_view column) const {
  for (size_t i = 0; i < cells_.size(); ++i) {
    // Both vectors share one index, so `names_` needs at least as many entries as `cells_`.
    if ((*names_)[i] == column) return &cells_[i];
  }
  return nullptr;
}

base::Error Row::missing_column(std::string_view column) {
  return error(ErrorKind::Query, fmt::format("no column \"{}\" in the result row", column));
}

}  // namespace db
