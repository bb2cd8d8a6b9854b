#pragma once
// What entity modules share: the description of a table's columns, and active records
// (one slot per column, each set, unchanged or not set) that inserts are built from.
//
// An entity module declares, for its table:
//   enum class Column { ... };                 // one member per column, in table order
//   enum class PrimaryKey { ... };             // one member: the first column
//   enum class Relation {};                    // no relation between tables
//   struct Entity {
//     static constexpr std::string_view kTable = "...";
//     using Column = ...;
//     static constexpr std::array<db::ColumnInfo, N> kColumns = {...};
//   };
//   std::string_view iden(Entity);  std::string_view iden(Column);
//   struct Model { ...; ActiveModel into_active_model() const; static from_row(...) };
//   using ActiveModel = db::ActiveModel<Entity>;

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/query.hpp"
#include "db/value.hpp"

namespace db {

// The record-level type of a column: what its record field holds.
enum class FieldType {
  String,
  SmallInteger,   // signed 16-bit
  BigInteger,     // signed 64-bit
  TinyUnsigned,   // unsigned 8-bit
  SmallUnsigned,  // unsigned 16-bit
  Unsigned,       // unsigned 32-bit
  UtcDateTime,    // stored as text (db/time.hpp)
  Json,           // stored as compact text
  Enum16,         // a stored enumeration (db::StoredEnum)
};

struct ColumnInfo {
  std::string_view name;
  FieldType type;
  bool unique = false;
  bool not_null = true;  // every column of the schema
};

template <class E>
concept EntityTable = requires {
  typename E::Column;
  { E::kTable } -> std::convertible_to<std::string_view>;
  E::kColumns.size();
};

enum class ActiveState { NotSet, Set, Unchanged };

struct ActiveValue {
  ActiveState state = ActiveState::NotSet;
  Value value;

  bool present() const { return state != ActiveState::NotSet; }
};

template <EntityTable E>
class ActiveModel {
 public:
  using Column = typename E::Column;
  static constexpr size_t kWidth = E::kColumns.size();

  ActiveModel() = default;

  // Every slot unchanged with the given values, in column order: what a row record
  // converts to.
  static ActiveModel unchanged(std::array<Value, kWidth> values) {
    ActiveModel m;
    for (size_t i = 0; i < kWidth; ++i)
      m.slots_[i] = {ActiveState::Unchanged, std::move(values[i])};
    return m;
  }

  void set(Column column, Value value) { slot(column) = {ActiveState::Set, std::move(value)}; }
  void unset(Column column) { slot(column) = {}; }
  const ActiveValue& get(Column column) const { return slots_[index(column)]; }
  // The slot's content; the slot is left not set.
  ActiveValue take(Column column) { return std::exchange(slot(column), ActiveValue{}); }

  const std::array<ActiveValue, kWidth>& slots() const { return slots_; }

 private:
  static size_t index(Column column) { return static_cast<size_t>(column); }
  ActiveValue& slot(Column column) { return slots_[index(column)]; }

  std::array<ActiveValue, kWidth> slots_;
};

// One INSERT of `records`, writing in column order every column that is set or
// unchanged. All records must have the same columns present.
template <EntityTable E>
Insert insert(const std::vector<ActiveModel<E>>& records) {
  const Iden table(E::kTable);
  if (records.empty()) return Insert::invalid(table, "an insert of no records");
  std::vector<bool> present;
  std::vector<Iden> columns;
  for (size_t i = 0; i < ActiveModel<E>::kWidth; ++i) {
    present.push_back(records.front().slots()[i].present());
    if (present.back()) columns.emplace_back(E::kColumns[i].name);
  }
  Insert out(table);
  out.columns(columns);
  for (const auto& record : records) {
    std::vector<Value> row;
    for (size_t i = 0; i < ActiveModel<E>::kWidth; ++i) {
      if (record.slots()[i].present() != present[i]) {
        return Insert::invalid(table, "records of one insert have different columns set");
      }
      if (present[i]) row.push_back(record.slots()[i].value);
    }
    out.values(std::move(row));
  }
  return out;
}

template <EntityTable E>
Insert insert(const ActiveModel<E>& record) {
  return insert(std::vector<ActiveModel<E>>{record});
}

// A row record's insert: every column written, so schema defaults never apply.
template <class M>
requires requires(const M& m) { m.into_active_model(); }
Insert insert(const M& model) { return insert(model.into_active_model()); }

}  // namespace db
