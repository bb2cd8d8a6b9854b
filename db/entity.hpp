#pragma once
// What entity modules share: the description of a table's columns, the records read from
// its rows, and active records (one slot per column, each set, unchanged or not set) that
// inserts are built from.
//
// A table is written once, as a record and one table of its fields; reading a row into
// the record, the record's insert and the column names all come from that table:
//
//   enum class Column { Id, Name };            // queries name columns through it
//   enum class PrimaryKey { Id };              // one member: the first column
//   enum class Relation {};                    // no relation between tables
//   struct Entity;
//   using ActiveModel = db::ActiveModel<Entity>;
//   struct Model {                             // one member per column, in table order
//     std::string id;
//     std::string name;
//     ActiveModel into_active_model() const;
//     static base::Result<Model> from_row(const db::Row& row);
//   };
//   struct Entity {
//     static constexpr std::string_view kTable = "...";
//     using Column = ...;
//     using Model = ...;
//     static constexpr std::array kColumns{     // in the order of Column
//         db::field<&Model::id>(Column::Id, "id"),
//         db::field<&Model::name>(Column::Name, "name", db::kUnique)};
//   };
//   static_assert(db::in_column_order(Entity::kColumns, Column::Name));
//   constexpr std::string_view iden(Entity) { return Entity::kTable; }
//   constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }
//   inline ActiveModel Model::into_active_model() const {
//     return db::active_model<Entity>(*this);
//   }
//   inline base::Result<Model> Model::from_row(const db::Row& row) {
//     return db::read_model<Entity>(row);
//   }
//
// A record of some columns only (a reply's view of a row) is a field table of its own
// over the table's `Column`, whose names it takes: `read_fields` reads it and
// `select_fields` selects exactly its columns.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "db/query.hpp"
#include "db/row.hpp"
#include "db/time.hpp"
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
  Timestamp,      // a db::UtcDateTime, stored as text (db/time.hpp)
  Json,           // stored as compact text
  Enum16,         // a stored enumeration (db::StoredEnum)
};

// The column type of a record field of type T (a std::optional<T> has T's type).
template <class T>
consteval FieldType field_type_of() {
  if constexpr (detail::IsOptional<T>::value) {
    return field_type_of<typename T::value_type>();
  } else if constexpr (StoredEnumeration<T>) {
    return FieldType::Enum16;
  } else if constexpr (std::same_as<T, std::string>) {
    return FieldType::String;
  } else if constexpr (std::same_as<T, int16_t>) {
    return FieldType::SmallInteger;
  } else if constexpr (std::same_as<T, int64_t>) {
    return FieldType::BigInteger;
  } else if constexpr (std::same_as<T, uint8_t>) {
    return FieldType::TinyUnsigned;
  } else if constexpr (std::same_as<T, uint16_t>) {
    return FieldType::SmallUnsigned;
  } else if constexpr (std::same_as<T, uint32_t>) {
    return FieldType::Unsigned;
  } else if constexpr (std::same_as<T, UtcDateTime>) {
    return FieldType::Timestamp;
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    return FieldType::Json;
  } else {
    static_assert(!sizeof(T), "no column type holds this field type");
  }
}

struct ColumnInfo {
  std::string_view name;
  FieldType type;
  bool unique = false;
  bool not_null = true;  // every column of the schema; false for an optional field
};

struct ColumnFlags {
  bool unique = false;
};
inline constexpr ColumnFlags kUnique{.unique = true};

// One column of a record: its description, the `Column` enumerator that names it, and
// how the record's member is read from a row and bound as a value.
template <class R, class C>
struct Field : ColumnInfo {
  using Record = R;
  using Column = C;

  C column;
  base::Status (*read)(const Row& row, Iden name, R& record);
  Value (*value)(const R& record);
};

namespace detail {
template <class P>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;

template <auto Member>
base::Status read_member(const Row& row, Iden name, RecordOf<Member>& record) {
  return row.read(name, record.*Member);
}

template <auto Member>
Value member_value(const RecordOf<Member>& record) {
  return Value(record.*Member);
}
}  // namespace detail

// The field of the record member `Member`, stored in the column `name`.
template <auto Member, class C>
constexpr Field<detail::RecordOf<Member>, C> field(C column, std::string_view name,
                                                   ColumnFlags flags = {}) {
  using T = typename detail::MemberPointer<decltype(Member)>::Type;
  return {{name, field_type_of<T>(), flags.unique, !detail::IsOptional<T>::value},
          column,
          &detail::read_member<Member>,
          &detail::member_value<Member>};
}

// The field of the record member `Member`, stored in the table's column `column`: the
// fields of a record of some columns take their names from the table.
template <auto Member, NamedInCode C>
constexpr Field<detail::RecordOf<Member>, C> field(C column) {
  return field<Member>(column, iden(column));
}

// Whether `fields` name the enumerators of their `Column` in order, each at its own
// position, from the first to `last`: what makes `Column` index the table.
template <class Fields>
consteval bool in_column_order(const Fields& fields, typename Fields::value_type::Column last) {
  if (fields.size() != static_cast<size_t>(last) + 1) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (static_cast<size_t>(fields[i].column) != i) return false;
  }
  return true;
}

// The record read from `row` field by field; the first field that does not read fails
// the whole record.
template <class Fields>
base::Result<typename Fields::value_type::Record> read_fields(const Row& row,
                                                              const Fields& fields) {
  typename Fields::value_type::Record record;
  for (const auto& f : fields) KIV_TRY(f.read(row, Iden(f.name), record));
  return record;
}

// A selection of exactly the fields' columns, in their order.
template <class Fields>
Select select_fields(TableRef table, const Fields& fields) {
  Select select(table);
  for (const auto& f : fields) select.column(Iden(f.name));
  return select;
}

template <class E>
concept EntityTable = requires {
  typename E::Column;
  typename E::Model;
  { E::kTable } -> std::convertible_to<std::string_view>;
  E::kColumns.size();
};

// The name of a column of the table E.
template <class E>
constexpr std::string_view column_name(typename E::Column column) {
  return E::kColumns[static_cast<size_t>(column)].name;
}

enum class ActiveState { NotSet, Set, Unchanged };

struct ActiveValue {
  ActiveState state = ActiveState::NotSet;
  Value value;

  bool present() const { return state != ActiveState::NotSet; }
};

// An active record of the table E. E may be incomplete where the type is named (a
// record declares its conversion before its table is written), so it is checked here.
template <class E>
class ActiveModel {
 public:
  static_assert(EntityTable<E>);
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

// The row record of E as an active record: every slot unchanged with its field's value.
template <EntityTable E>
ActiveModel<E> active_model(const typename E::Model& model) {
  std::array<Value, E::kColumns.size()> values;
  for (size_t i = 0; i < values.size(); ++i) values[i] = E::kColumns[i].value(model);
  return ActiveModel<E>::unchanged(std::move(values));
}

// The row record of E read from a row that has all its columns.
template <EntityTable E>
base::Result<typename E::Model> read_model(const Row& row) {
  return read_fields(row, E::kColumns);
}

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
