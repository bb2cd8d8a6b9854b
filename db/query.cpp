/*
 * Turns tables, columns, expressions and conditions collected by chained calls into SQL text with
 * its bound values. The chained calls only store their arguments; `build` checks them and then
 * walks them in SQL clause order, each part appending itself to one shared SqlWriter. A value is
 * bound at the moment its place in the text is written, so the order of the render calls is also
 * the order of the parameters. `build` is const and takes the back end as an argument, so one
 * builder can be rendered for several back ends. A failed check returns an error and drops the
 * text written so far.
 */
#include "db/query.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace db {
namespace {

// The escape character of `like_escaped` patterns. Not the backslash: MySQL reads a
// backslash inside a string literal as an escape, so "ESCAPE '\'" does not even parse
// there, while '!' means the same to every back end.
constexpr char kLikeEscape = '!';

// `items` rendered one after the other, `separator` between them.
template <class T, class F>
void render_list(SqlWriter& out, const std::vector<T>& items, std::string_view separator,
                 F&& render_item) {
  // Writes nothing for an empty list, so a caller that puts a keyword in front has to test for
  // emptiness itself.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.text(separator);
    render_item(items[i]);
  }
}

// The conditions are joined without parentheses of their own. An OR group brings its own, so the
// result reads like a = ? AND (b = ? OR c = ?).
void render_where(SqlWriter& out, const std::vector<Cond>& conditions) {
  if (conditions.empty()) return;
  out.text(" WHERE ");
  render_list(out, conditions, " AND ", [&](const Cond& c) { c.render(out); });
}

void render_values(SqlWriter& out, const std::vector<Value>& values) {
  render_list(out, values, ", ", [&](const Value& v) { out.bind(v); });
}

base::Error builder_error(std::string_view text) { return error(ErrorKind::Custom, text); }

}  // namespace

void TableRef::render(SqlWriter& out) const {
  out.iden(table_);
  // The alias must be declared here because ColumnRef qualifies columns with `TableRef::name()`,
  // which is the alias when there is one.
  if (alias_) out.text(" AS ").iden(*alias_);
}

void ColumnRef::render(SqlWriter& out) const {
  // Table and column are quoted separately with a plain dot between them; quoted as one name,
  // "doc.id" would mean a single column with a dot in it.
  if (table_) out.iden(*table_).text(".");
  out.iden(column_);
}

// The "*" merely fills the column member: `render` returns for CountAll before it reaches the
// column, so it is not quoted as a name.
Expr count_all() { return Expr(Expr::Fn::CountAll, Iden("*")); }
Expr count(ColumnRef column) { return Expr(Expr::Fn::Count, column); }
Expr max(ColumnRef column) { return Expr(Expr::Fn::Max, column); }
Expr min(ColumnRef column) { return Expr(Expr::Fn::Min, column); }
Expr sum(ColumnRef column) { return Expr(Expr::Fn::Sum, column); }

// Cases that `break` have opened a parenthesis and share the column and closing parenthesis at the
// end; cases that `return` have written their whole text.
void Expr::render(SqlWriter& out) const {
  switch (fn_) {
    case Fn::None:
      column_.render(out);
      return;
    case Fn::CountAll:
      out.text("count(*)");
      return;
    case Fn::Count:
      out.text("count(");
      break;
    case Fn::Max:
      out.text("max(");
      break;
    case Fn::Min:
      out.text("min(");
      break;
    case Fn::Sum:
      // PostgreSQL sums integers into numeric and MySQL into DECIMAL, which read as
      // reals; SQLite keeps integers.
      if (out.backend() == Backend::Sqlite) {
        out.text("sum(");
        break;
      }
      out.text("CAST(sum(");
      column_.render(out);
      // The first parenthesis closes sum, the second closes CAST. MySQL calls its 64-bit integer
      // cast target SIGNED, where PostgreSQL uses BIGINT.
      out.text(out.backend() == Backend::MySql ? ") AS SIGNED)" : ") AS BIGINT)");
      return;
  }
  column_.render(out);
  out.text(")");
}

// `op` carries its own surrounding spaces, since `render` writes it directly between column and
// value. The condition keeps just a view of it, so it must outlive the condition; the callers here
// pass string literals.
Cond Cond::compare(std::string_view op, ColumnRef column, Value value) {
  Cond c(Op::Compare, column, op);
  c.values_.push_back(std::move(value));
  return c;
}

Cond Cond::group(Op op, std::vector<Cond> conditions) {
  Cond c(op, Iden(""));
  c.children_ = std::move(conditions);
  return c;
}

Cond eq(ColumnRef column, Value value) {
  // Decided when the condition is made, so the operator is already fixed before any back end is
  // known.
  if (value.is_null()) return is_null(column);
  return Cond::compare(" = ", column, std::move(value));
}

Cond ne(ColumnRef column, Value value) {
  if (value.is_null()) return is_not_null(column);
  return Cond::compare(" <> ", column, std::move(value));
}

// Unlike `eq` and `ne`, these bind a null as it is. The comparison then yields NULL, which WHERE
// does not accept as true, and `negate` around it still yields NULL.
Cond lt(ColumnRef column, Value value) { return Cond::compare(" < ", column, std::move(value)); }
Cond le(ColumnRef column, Value value) { return Cond::compare(" <= ", column, std::move(value)); }
Cond gt(ColumnRef column, Value value) { return Cond::compare(" > ", column, std::move(value)); }
Cond ge(ColumnRef column, Value value) { return Cond::compare(" >= ", column, std::move(value)); }

Cond eq(ColumnRef column, ColumnRef other) {
  Cond c(Cond::Op::CompareColumn, column, " = ");
  // `render` dereferences `other_` for CompareColumn, so it must be set wherever that operation is
  // used.
  c.other_ = other;
  return c;
}

Cond ne(ColumnRef column, ColumnRef other) {
  Cond c(Cond::Op::CompareColumn, column, " <> ");
  c.other_ = other;
  return c;
}

Cond is_null(ColumnRef column) { return Cond(Cond::Op::IsNull, column); }
Cond is_not_null(ColumnRef column) { return Cond(Cond::Op::IsNotNull, column); }

Cond like(ColumnRef column, Value pattern) {
  Cond c(Cond::Op::Like, column);
  c.values_.push_back(std::move(pattern));
  return c;
}

Cond like_escaped(ColumnRef column, std::string pattern) {
  Cond c(Cond::Op::LikeEscaped, column);
  c.values_.emplace_back(std::move(pattern));
  return c;
}

Cond contains(ColumnRef column, std::string_view text) {
  // The outer wildcards are added after escaping, so they stay wildcards: "50%" becomes "50!%" and
  // then "%50!%%". An empty text gives "%%", which matches any value that is not NULL.
  return like_escaped(column, "%" + escape_like(text) + "%");
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The escape character must be escaped too, or a "!" in the text would swallow the character
    // after it. For example, "a_b!" becomes "a!_b!!".
    if (c == '%' || c == '_' || c == kLikeEscape) out.push_back(kLikeEscape);
    out.push_back(c);
  }
  return out;
}

Cond is_in(ColumnRef column, std::vector<Value> values) {
  Cond c(Cond::Op::In, column);
  c.values_ = std::move(values);
  return c;
}

Cond not_in(ColumnRef column, std::vector<Value> values) {
  Cond c(Cond::Op::NotIn, column);
  c.values_ = std::move(values);
  return c;
}

Cond all(std::vector<Cond> conditions) { return Cond::group(Cond::Op::All, std::move(conditions)); }
Cond any(std::vector<Cond> conditions) { return Cond::group(Cond::Op::Any, std::move(conditions)); }
Cond negate(Cond condition) {
  return Cond::group(Cond::Op::Not, std::vector<Cond>{std::move(condition)});
}

void Cond::render(SqlWriter& out) const {
  // An empty group or list is a constant: "IN ()" is an error on PostgreSQL and MySQL.
  auto constant = [&](bool holds) { out.text(holds ? "1 = 1" : "1 = 0"); };
  // Parentheses are written even around a single child, so a group keeps its meaning inside any
  // other: `any` of a and `all` of b and c gives (a OR (b AND c)).
  auto children = [&](std::string_view separator) {
    out.text("(");
    render_list(out, children_, separator, [&](const Cond& c) { c.render(out); });
    out.text(")");
  };
  switch (op_) {
    case Op::Compare:
      column_.render(out);
      out.text(compare_).bind(values_.front());
      return;
    case Op::CompareColumn:
      column_.render(out);
      out.text(compare_);
      other_->render(out);
      return;
    case Op::IsNull:
      column_.render(out);
      out.text(" IS NULL");
      return;
    case Op::IsNotNull:
      column_.render(out);
      out.text(" IS NOT NULL");
      return;
    case Op::Like:
      column_.render(out);
      out.text(" LIKE ").bind(values_.front());
      return;
    case Op::LikeEscaped:
      column_.render(out);
      out.text(" LIKE ").bind(values_.front()).text(" ESCAPE '");
      // Taken from the same constant as `escape_like`, so pattern and clause agree. The explicit
      // length is needed because a lone char has no terminating zero.
      out.text(std::string_view(&kLikeEscape, 1)).text("'");
      return;
    case Op::In:
    case Op::NotIn:
      // Tested before the column is written, because the constant replaces the whole condition.
      if (values_.empty()) return constant(op_ == Op::NotIn);
      column_.render(out);
      out.text(op_ == Op::In ? " IN (" : " NOT IN (");
      render_values(out, values_);
      out.text(")");
      return;
    case Op::All:
      if (children_.empty()) return constant(true);
      return children(" AND ");
    case Op::Any:
      if (children_.empty()) return constant(false);
      return children(" OR ");
    case Op::Not:
      out.text("NOT ");
      // `negate` supplies exactly one child, so the separator is not used; the parentheses make
      // NOT cover the whole condition.
      return children("");
  }
}

Select& Select::column(Expr expr) {
  columns_.push_back({expr, std::nullopt});
  return *this;
}

Select& Select::column(Expr expr, Iden alias) {
  columns_.push_back({expr, alias});
  return *this;
}

Select& Select::columns(std::initializer_list<Expr> columns) {
  // Adds each expression without an alias, so an aggregate in this list makes `build` fail.
  for (const Expr& e : columns) column(e);
  return *this;
}

Select& Select::join(TableRef table, ColumnRef left, ColumnRef right) {
  // Joins are rendered in call order, so an ON clause can refer to tables joined earlier.
  joins_.push_back({false, table, left, right});
  return *this;
}

Select& Select::left_join(TableRef table, ColumnRef left, ColumnRef right) {
  joins_.push_back({true, table, left, right});
  return *this;
}

Select& Select::where(Cond condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

Select& Select::group_by(ColumnRef column) {
  groups_.push_back(column);
  return *this;
}

Select& Select::order_by(Expr key, Order order) {
  order_.emplace_back(key, order);
  return *this;
}

Select& Select::limit(uint64_t count) {
  // A second call replaces the first, unlike `where`, which accumulates. A limit of 0 is kept as a
  // real limit, distinct from none.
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
    const Item& item = columns_[i];
    if (item.expr.is_aggregate() && !item.alias) {
      return builder_error(
          fmt::format("selection from {}: result column {} is an aggregate "
                      "without an alias",
                      table_.table().name(), i + 1));
    }
    if (i > 0) out.text(", ");
    item.expr.render(out);
    if (item.alias) out.text(" AS ").iden(*item.alias);
  }
  out.text(" FROM ");
  table_.render(out);
  for (const Join& join : joins_) {
    out.text(join.left ? " LEFT JOIN " : " INNER JOIN ");
    join.table.render(out);
    out.text(" ON ");
    // Reuses the column-to-column `eq`, so a join binds no value.
    eq(join.on_left, join.on_right).render(out);
  }
  render_where(out, conditions_);
  if (!groups_.empty()) out.text(" GROUP BY ");
  render_list(out, groups_, ", ", [&](const ColumnRef& c) { c.render(out); });
  for (size_t i = 0; i < order_.size(); ++i) {
    out.text(i == 0 ? " ORDER BY " : ", ");
    order_[i].first.render(out);
    out.text(order_[i].second == Order::Asc ? " ASC" : " DESC");
  }
  // Counts are our own numbers, never outside input, so they are written as literals.
  // SQLite and PostgreSQL take signed 64-bit counts. SQLite and MySQL want a LIMIT
  // before an OFFSET: "no limit" is -1 and the largest unsigned number there.
  constexpr uint64_t kSignedMax = static_cast<uint64_t>(INT64_MAX);
  // Clamps to the signed maximum except on MySQL: UINT64_MAX becomes 9223372036854775807 on SQLite
  // and PostgreSQL.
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
  // Comes first because an insert made by `invalid` starts without columns, and the next check
  // would hide the real reason.
  if (invalid_) return builder_error(*invalid_);
  if (columns_.empty())
    return builder_error(fmt::format("insert into {} names no column", table_.name()));
  if (rows_.empty()) return builder_error(fmt::format("insert into {} has no row", table_.name()));
  SqlWriter out(backend);
  out.text("INSERT INTO ").iden(table_).text(" (");
  render_list(out, columns_, ", ", [&](Iden c) { out.iden(c); });
  out.text(") VALUES ");
  for (size_t r = 0; r < rows_.size(); ++r) {
    // Too few or too many values would shift or break the row. With three columns, a second row of
    // two values reports "row 2 has 2 values for 3 columns".
    if (rows_[r].size() != columns_.size()) {
      return builder_error(fmt::format("insert into {}: row {} has {} values for {} columns",
                                       table_.name(), r + 1, rows_[r].size(), columns_.size()));
    }
    out.text(r == 0 ? "(" : ", (");
    render_values(out, rows_[r]);
    out.text(")");
  }
  return std::move(out).finish();
}

Update& Update::set(Iden column, Value value) {
  sets_.push_back({column, false, std::move(value)});
  return *this;
}

Update& Update::increment(Iden column, Value amount) {
  sets_.push_back({column, true, std::move(amount)});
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
  render_list(out, sets_, ", ", [&](const Assignment& a) {
    out.iden(a.column).text(" = ");
    // Naming the column again lets the database add to the stored value in the statement itself,
    // with no prior read. A stored NULL stays NULL.
    if (a.increment) out.iden(a.column).text(" + ");
    out.bind(a.value);
  });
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
  // An empty group still counts as a condition: `any` of nothing gives WHERE 1 = 0 and deletes no
  // row, while `all` of nothing gives WHERE 1 = 1 and deletes every row.
  render_where(out, conditions_);
  return std::move(out).finish();
}

}  // namespace db
