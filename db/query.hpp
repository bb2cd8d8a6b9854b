#pragma once
// The statement builder: selections, inserts, updates and deletes over quoted names,
// with every value bound. Each builder renders for one back end with `build`, which an
// `Executor` calls, so callers write the statement once for all back ends:
//
//   db.fetch_one<UserBaseInfo>(db::Select(user::Entity{})
//                                  .columns({Column::Id, Column::Account, Column::Name})
//                                  .where(db::eq(Column::Id, uid))
//                                  .limit(1));

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <vector>

#include "base/error.hpp"
#include "db/statement.hpp"
#include "db/value.hpp"

namespace db {

// A condition of a WHERE clause.
class Cond {
 public:
  friend Cond eq(Iden column, Value value);
  friend Cond like(Iden column, Value pattern);
  friend Cond is_in(Iden column, std::vector<Value> values);
  friend Cond all(std::vector<Cond> conditions);

  void render(SqlWriter& out) const;

 private:
  enum class Op { Eq, Like, In, All };
  Cond(Op op, Iden column) : op_(op), column_(column) {}

  Op op_;
  Iden column_;
  std::vector<Value> values_;
  std::vector<Cond> children_;
};

// `column` = value.
Cond eq(Iden column, Value value);
// `column` LIKE pattern; the pattern's "%" and "_" are wildcards, nothing is escaped.
Cond like(Iden column, Value pattern);
// `column` IN (values); an empty list matches no row.
Cond is_in(Iden column, std::vector<Value> values);
template <std::ranges::input_range R>
requires std::constructible_from<Value, std::ranges::range_reference_t<R>> Cond
is_in(Iden column, const R& values) {
  std::vector<Value> bound;
  for (auto&& v : values) bound.emplace_back(v);
  return is_in(column, std::move(bound));
}
// Every condition holds; an empty list always holds.
Cond all(std::vector<Cond> conditions);

enum class Order { Asc, Desc };

class Select {
 public:
  explicit Select(Iden table) : table_(table) {}

  // Columns in result order; none selects "*".
  Select& column(Iden column);
  Select& columns(std::initializer_list<Iden> columns);
  // Added to the conditions with AND.
  Select& where(Cond condition);
  Select& order_by(Iden column, Order order = Order::Asc);
  Select& limit(uint64_t count);
  Select& offset(uint64_t count);

  base::Result<Statement> build(Backend backend) const;

 private:
  Iden table_;
  std::vector<Iden> columns_;
  std::vector<Cond> conditions_;
  std::vector<std::pair<Iden, Order>> order_;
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

  Update& set(Iden column, Value value);
  // Added to the conditions with AND. Without a condition every row is updated.
  Update& where(Cond condition);

  base::Result<Statement> build(Backend backend) const;

 private:
  Iden table_;
  std::vector<std::pair<Iden, Value>> sets_;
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
