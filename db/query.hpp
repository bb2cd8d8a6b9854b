#pragma once
// The statement builder: selections, inserts, updates and deletes over quoted names,
// with every value bound. Each builder renders for one back end with `build`, which an
// `Executor` calls, so callers write the statement once for all back ends:
//
//   db.fetch_one<UserBaseInfo>(db::Select(user::Entity{})
//                                  .columns({Column::Id, Column::Account, Column::Name})
//                                  .where(db::eq(Column::Id, uid))
//                                  .limit(1));
//
// A selection over two tables names its columns with their table (or the table's alias),
// and gives every aggregate result an alias to be read by:
//
//   db::Select(doc::Entity{})
//       .column(db::ColumnRef(zone::Entity{}, zone::Column::Name))
//       .column(db::count_all(), kNotes)
//       .join(zone::Entity{}, db::ColumnRef(doc::Entity{}, doc::Column::ZoneId),
//             db::ColumnRef(zone::Entity{}, zone::Column::Id))
//       .where(db::any({db::eq(doc::Column::Latest, 1), db::gt(doc::Column::ForkFrom, 0)}))
//       .group_by(db::ColumnRef(zone::Entity{}, zone::Column::Name))
//       .order_by(kNotes, db::Order::Desc);
//
// What the builder does not cover (INSERT ... SELECT, sub-selections, the closure-table
// statements of the folder tree) is written with a `SqlWriter` for the executor's back
// end. Its text is code, never input. Names go through `iden`, which quotes them for the
// back end; they come from code (entity identifiers or constants), never from input.
// Values go through `bind`, which writes the back end's placeholder and keeps the value
// beside the text: no value is ever spliced into SQL text, whatever its origin. Conditions
// of this header render into a writer too:
//
//   db::SqlWriter sql(db.backend());
//   sql.text("INSERT INTO ").iden(kDirPath).text(" (").iden(kAncestor).text(", ")
//       .iden(kDescendant).text(", ").iden(kDepth).text(", ").iden(kCreateAt)
//       .text(") SELECT ").iden(kAncestor).text(", ").bind(child).text(", ").iden(kDepth)
//       .text(" + 1, ").bind(db::utc_now()).text(" FROM ").iden(kDirPath).text(" WHERE ");
//   db::eq(kDescendant, parent).render(sql);
//   KIV_TRY(db.execute(std::move(sql).finish()));

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/statement.hpp"
#include "db/value.hpp"

namespace db {

// A table as a statement names it: by its name, or under an alias (a table that a
// selection reads twice needs one).
class TableRef {
 public:
  constexpr TableRef(Iden table) : table_(table) {}  // NOLINT: a table is its own reference
  template <NamedInCode T>
  constexpr TableRef(T table) : table_(table) {}  // NOLINT
  constexpr TableRef(Iden table, Iden alias) : table_(table), alias_(alias) {}

  // What its columns are qualified with: the alias, or else the table's name.
  constexpr Iden name() const { return alias_.value_or(table_); }
  constexpr Iden table() const { return table_; }
  // "table", or "table" AS "alias".
  void render(SqlWriter& out) const;

 private:
  Iden table_;
  std::optional<Iden> alias_;
};

// A column, bare or qualified with its table's name or alias ("doc"."id").
class ColumnRef {
 public:
  constexpr ColumnRef(Iden column) : column_(column) {}  // NOLINT: a bare column
  template <NamedInCode T>
  constexpr ColumnRef(T column) : column_(column) {}  // NOLINT
  constexpr ColumnRef(const TableRef& table, Iden column) : table_(table.name()), column_(column) {}

  constexpr Iden column() const { return column_; }
  void render(SqlWriter& out) const;

 private:
  std::optional<Iden> table_;
  Iden column_;
};

// A result column or sort key: a column, an alias of a result column, or an aggregate.
class Expr {
 public:
  Expr(Iden column) : column_(column) {}       // NOLINT: a column is an expression
  Expr(ColumnRef column) : column_(column) {}  // NOLINT
  template <NamedInCode T>
  Expr(T column) : column_(column) {}  // NOLINT

  friend Expr count_all();
  friend Expr count(ColumnRef column);
  friend Expr max(ColumnRef column);
  friend Expr min(ColumnRef column);
  friend Expr sum(ColumnRef column);

  bool is_aggregate() const { return fn_ != Fn::None; }
  void render(SqlWriter& out) const;

 private:
  enum class Fn { None, CountAll, Count, Max, Min, Sum };
  Expr(Fn fn, ColumnRef column) : fn_(fn), column_(column) {}

  Fn fn_ = Fn::None;
  ColumnRef column_;
};

// count(*): the rows of the group.
Expr count_all();
// count(column): the rows of the group where the column is not NULL.
Expr count(ColumnRef column);
// The largest and smallest value of the group; NULL when the group has no row.
Expr max(ColumnRef column);
Expr min(ColumnRef column);
// The sum of an integer column, read as a 64-bit integer on every back end (the servers
// sum into decimals, which are cast back); NULL when the group has no row.
Expr sum(ColumnRef column);

// A condition of a WHERE clause.
class Cond {
 public:
  friend Cond eq(ColumnRef column, Value value);
  friend Cond ne(ColumnRef column, Value value);
  friend Cond lt(ColumnRef column, Value value);
  friend Cond le(ColumnRef column, Value value);
  friend Cond gt(ColumnRef column, Value value);
  friend Cond ge(ColumnRef column, Value value);
  friend Cond eq(ColumnRef column, ColumnRef other);
  friend Cond ne(ColumnRef column, ColumnRef other);
  friend Cond is_null(ColumnRef column);
  friend Cond is_not_null(ColumnRef column);
  friend Cond like(ColumnRef column, Value pattern);
  friend Cond like_escaped(ColumnRef column, std::string pattern);
  friend Cond is_in(ColumnRef column, std::vector<Value> values);
  friend Cond not_in(ColumnRef column, std::vector<Value> values);
  friend Cond all(std::vector<Cond> conditions);
  friend Cond any(std::vector<Cond> conditions);
  friend Cond negate(Cond condition);

  void render(SqlWriter& out) const;

 private:
  enum class Op {
    Compare,        // column op value
    CompareColumn,  // column op column
    IsNull,
    IsNotNull,
    Like,
    LikeEscaped,
    In,
    NotIn,
    All,
    Any,
    Not,
  };
  Cond(Op op, ColumnRef column, std::string_view compare = {})
      : op_(op), compare_(compare), column_(column) {}
  static Cond compare(std::string_view op, ColumnRef column, Value value);
  static Cond group(Op op, std::vector<Cond> conditions);

  Op op_;
  std::string_view compare_;  // " = ", " <> ", ...
  ColumnRef column_;
  std::optional<ColumnRef> other_;
  std::vector<Value> values_;
  std::vector<Cond> children_;
};

// `column` = value; with a NULL value, `column` IS NULL (SQL's "= NULL" matches nothing).
Cond eq(ColumnRef column, Value value);
// `column` <> value; with a NULL value, `column` IS NOT NULL.
Cond ne(ColumnRef column, Value value);
// Ordered comparisons; a NULL value matches no row.
Cond lt(ColumnRef column, Value value);
Cond le(ColumnRef column, Value value);
Cond gt(ColumnRef column, Value value);
Cond ge(ColumnRef column, Value value);
// Two columns compared, as the columns of a joined or self-referencing row.
Cond eq(ColumnRef column, ColumnRef other);
Cond ne(ColumnRef column, ColumnRef other);
Cond is_null(ColumnRef column);
Cond is_not_null(ColumnRef column);
// `column` LIKE pattern; the pattern's "%" and "_" are wildcards, nothing is escaped.
// Whether letter case matters is the back end's (and the column collation's) choice.
Cond like(ColumnRef column, Value pattern);
// `column` LIKE pattern ESCAPE '!': the pattern's "%" and "_" are wildcards, and what
// `escape_like` made of a text matches that text literally, on every back end.
Cond like_escaped(ColumnRef column, std::string pattern);
// `column` LIKE '%text%' with `text` matched literally.
Cond contains(ColumnRef column, std::string_view text);
// `text` for a LIKE pattern of `like_escaped`: its "%", "_" and "!" are escaped with "!".
// ("!" rather than a backslash: a backslash is itself an escape in MySQL's literals.)
std::string escape_like(std::string_view text);
// `column` IN (values); an empty list matches no row.
Cond is_in(ColumnRef column, std::vector<Value> values);
// `column` NOT IN (values); an empty list matches every row. A NULL among the values
// makes SQL match no row at all, so none should be given.
Cond not_in(ColumnRef column, std::vector<Value> values);

namespace detail {
template <std::ranges::input_range R>
std::vector<Value> values_of(const R& values) {
  std::vector<Value> bound;
  for (auto&& v : values) bound.emplace_back(v);
  return bound;
}
}  // namespace detail

template <std::ranges::input_range R>
requires std::constructible_from<Value, std::ranges::range_reference_t<R>> Cond
is_in(ColumnRef column, const R& values) {
  return is_in(column, detail::values_of(values));
}
template <std::ranges::input_range R>
requires std::constructible_from<Value, std::ranges::range_reference_t<R>> Cond
not_in(ColumnRef column, const R& values) {
  return not_in(column, detail::values_of(values));
}
// Every condition holds; an empty list always holds.
Cond all(std::vector<Cond> conditions);
// At least one condition holds; an empty list never holds.
Cond any(std::vector<Cond> conditions);
// NOT (condition).
Cond negate(Cond condition);

enum class Order { Asc, Desc };

class Select {
 public:
  explicit Select(TableRef table) : table_(table) {}

  // Result columns in order; none selects "*". An aggregate needs an alias, by which it
  // is read: the servers name an unaliased aggregate each in their own way.
  Select& column(Expr expr);
  Select& column(Expr expr, Iden alias);
  Select& columns(std::initializer_list<Expr> columns);
  // INNER JOIN `table` ON left = right, and LEFT JOIN, whose unmatched rows read NULL in
  // the joined table's columns. Joined tables' columns are best qualified (`ColumnRef`).
  Select& join(TableRef table, ColumnRef left, ColumnRef right);
  Select& left_join(TableRef table, ColumnRef left, ColumnRef right);
  // Added to the conditions with AND.
  Select& where(Cond condition);
  Select& group_by(ColumnRef column);
  // Sort keys in order; a result column's alias is a key too.
  Select& order_by(Expr key, Order order = Order::Asc);
  Select& limit(uint64_t count);
  Select& offset(uint64_t count);

  base::Result<Statement> build(Backend backend) const;

 private:
  struct Item {
    Expr expr;
    std::optional<Iden> alias;
  };
  struct Join {
    bool left;
    TableRef table;
    ColumnRef on_left;
    ColumnRef on_right;
  };

  TableRef table_;
  std::vector<Item> columns_;
  std::vector<Join> joins_;
  std::vector<Cond> conditions_;
  std::vector<ColumnRef> groups_;
  std::vector<std::pair<Expr, Order>> order_;
  std::optional<uint64_t> limit_;
  std::optional<uint64_t> offset_;
};

class Insert {
 public:
  explicit Insert(Iden table) : table_(table) {}
  // An insert whose `build` fails with `reason` (a record set that cannot be inserted).
  static Insert invalid(Iden table, std::string reason);

  Insert& columns(std::vector<Iden> columns);
  // Appends one row; it must have one value per column.
  Insert& values(std::vector<Value> row);

  base::Result<Statement> build(Backend backend) const;

 private:
  Iden table_;
  std::vector<Iden> columns_;
  std::vector<std::vector<Value>> rows_;
  std::optional<std::string> invalid_;
};

class Update {
 public:
  explicit Update(Iden table) : table_(table) {}

  // `column` = value.
  Update& set(Iden column, Value value);
  // `column` = `column` + amount (a negative amount decreases it).
  Update& increment(Iden column, Value amount);
  // Added to the conditions with AND. Without a condition every row is updated.
  Update& where(Cond condition);

  base::Result<Statement> build(Backend backend) const;

 private:
  struct Assignment {
    Iden column;
    bool increment;
    Value value;
  };

  Iden table_;
  std::vector<Assignment> sets_;
  std::vector<Cond> conditions_;
};

class Delete {
 public:
  explicit Delete(Iden table) : table_(table) {}

  // Added to the conditions with AND. Without a condition every row is deleted.
  Delete& where(Cond condition);

  base::Result<Statement> build(Backend backend) const;

 private:
  Iden table_;
  std::vector<Cond> conditions_;
};

}  // namespace db
