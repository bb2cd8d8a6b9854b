#include "db/query.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace db {
namespace {

void render_where(SqlWriter& out, const std::vector<Cond>& conditions) {
  if (conditions.empty()) return;
  out.text(" WHERE ");
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out.text(" AND ");
    conditions[i].render(out);
  }
}

base::Error builder_error(std::string_view text) { return error(ErrorKind::Custom, text); }

}  // namespace

Cond eq(Iden column, Value value) {
  Cond c(Cond::Op::Eq, column);
  c.values_.push_back(std::move(value));
  return c;
}

Cond like(Iden column, Value pattern) {
  Cond c(Cond::Op::Like, column);
  c.values_.push_back(std::move(pattern));
  return c;
}

Cond is_in(Iden column, std::vector<Value> values) {
  Cond c(Cond::Op::In, column);
  c.values_ = std::move(values);
  return c;
}

Cond all(std::vector<Cond> conditions) {
  Cond c(Cond::Op::All, Iden(""));
  c.children_ = std::move(conditions);
  return c;
}

void Cond::render(SqlWriter& out) const {
  switch (op_) {
    case Op::Eq:
      out.iden(column_).text(" = ").bind(values_.front());
      return;
    case Op::Like:
      out.iden(column_).text(" LIKE ").bind(values_.front());
      return;
    case Op::In:
      // "IN ()" is an error on PostgreSQL and MySQL; an empty set matches nothing.
      if (values_.empty()) {
        out.text("1 = 0");
        return;
      }
      out.iden(column_).text(" IN (");
      for (size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) out.text(", ");
        out.bind(values_[i]);
      }
      out.text(")");
      return;
    case Op::All:
      if (children_.empty()) {
        out.text("1 = 1");
        return;
      }
      out.text("(");
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out.text(" AND ");
        children_[i].render(out);
      }
      out.text(")");
      return;
  }
}

Select& Select::column(Iden column) {
  columns_.push_back(column);
  return *this;
}

Select& Select::columns(std::initializer_list<Iden> columns) {
  columns_.insert(columns_.end(), columns.begin(), columns.end());
  return *this;
}

Select& Select::where(Cond condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

Select& Select::order_by(Iden column, Order order) {
  order_.emplace_back(column, order);
  return *this;
}

Select& Select::limit(uint64_t count) {
  limit_ = count;
  return *this;
}

Select& Select::offset(uint64_t count) {
  offset_ = count;
  return *this;
}

base::Result<Statement> Select::build(Backend backend) const {
  SqlWriter out(backend);
  out.text("SELECT ");
  if (columns_.empty()) out.text("*");
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out.text(", ");
    out.iden(columns_[i]);
  }
  out.text(" FROM ").iden(table_);
  render_where(out, conditions_);
  for (size_t i = 0; i < order_.size(); ++i) {
    out.text(i == 0 ? " ORDER BY " : ", ").iden(order_[i].first);
    out.text(order_[i].second == Order::Asc ? " ASC" : " DESC");
  }
  // Counts are our own numbers, never outside input, so they are written as literals.
  // SQLite and PostgreSQL take signed 64-bit counts. SQLite and MySQL want a LIMIT
  // before an OFFSET: "no limit" is -1 and the largest unsigned number there.
  constexpr uint64_t kSignedMax = static_cast<uint64_t>(INT64_MAX);
  auto count_text = [&](uint64_t n) {
    return std::to_string(backend == Backend::MySql ? n : std::min(n, kSignedMax));
  };
  if (limit_) {
    out.text(" LIMIT ").text(count_text(*limit_));
  } else if (offset_ && backend == Backend::Sqlite) {
    out.text(" LIMIT -1");
  } else if (offset_ && backend == Backend::MySql) {
    out.text(" LIMIT 18446744073709551615");
  }
  if (offset_) out.text(" OFFSET ").text(count_text(*offset_));
  return std::move(out).finish();
}

Insert Insert::invalid(Iden table, std::string reason) {
  Insert insert(table);
  insert.invalid_ = std::move(reason);
  return insert;
}

Insert& Insert::columns(std::vector<Iden> columns) {
  columns_ = std::move(columns);
  return *this;
}

Insert& Insert::values(std::vector<Value> row) {
  rows_.push_back(std::move(row));
  return *this;
}

base::Result<Statement> Insert::build(Backend backend) const {
  if (invalid_) return builder_error(*invalid_);
  if (columns_.empty())
    return builder_error(fmt::format("insert into {} names no column", table_.name()));
  if (rows_.empty()) return builder_error(fmt::format("insert into {} has no row", table_.name()));
  SqlWriter out(backend);
  out.text("INSERT INTO ").iden(table_).text(" (");
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out.text(", ");
    out.iden(columns_[i]);
  }
  out.text(") VALUES ");
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].size() != columns_.size()) {
      return builder_error(fmt::format("insert into {}: row {} has {} values for {} columns",
                                       table_.name(), r + 1, rows_[r].size(), columns_.size()));
    }
    out.text(r == 0 ? "(" : ", (");
    for (size_t i = 0; i < rows_[r].size(); ++i) {
      if (i > 0) out.text(", ");
      out.bind(rows_[r][i]);
    }
    out.text(")");
  }
  return std::move(out).finish();
}

Update& Update::set(Iden column, Value value) {
  sets_.emplace_back(column, std::move(value));
  return *this;
}

Update& Update::where(Cond condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

base::Result<Statement> Update::build(Backend backend) const {
  if (sets_.empty())
    return builder_error(fmt::format("update of {} sets no column", table_.name()));
  SqlWriter out(backend);
  out.text("UPDATE ").iden(table_).text(" SET ");
  for (size_t i = 0; i < sets_.size(); ++i) {
    if (i > 0) out.text(", ");
    out.iden(sets_[i].first).text(" = ").bind(sets_[i].second);
  }
  render_where(out, conditions_);
  return std::move(out).finish();
}

Delete& Delete::where(Cond condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

base::Result<Statement> Delete::build(Backend backend) const {
  SqlWriter out(backend);
  out.text("DELETE FROM ").iden(table_);
  render_where(out, conditions_);
  return std::move(out).finish();
}

}  // namespace db
