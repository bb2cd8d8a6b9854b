#pragma once
// Table definitions and their CREATE and DROP statements for each back end.
//
// SQLite gets the schema's own declared types and constraint order (it keeps the
// statement text). PostgreSQL and MySQL get types of the same meaning: a length-limited
// string is varchar(n), and columns that hold more than their SQLite declaration says
// (ids that clients supply, 64-digit digests) are widened with `server_width`. MySQL
// needs a bounded type on key columns, and its tables take `kMySqlTextCollation`.

#include <string>
#include <string_view>
#include <vector>

#include "db/statement.hpp"

namespace db {

// The collation of MySQL tables: binary, and without padding, so text compares byte for
// byte as on SQLite and PostgreSQL. (utf8mb4_bin pads: "tester " equals "tester", and
// keys that differ only in trailing blanks collide.) MariaDB has it since 10.2.
inline constexpr std::string_view kMySqlTextCollation = "utf8mb4_nopad_bin";

// The abstract column types of the schema.
enum class ColumnType {
  String,         // text, optionally of a declared length
  SmallInteger,   // signed 16-bit
  BigInteger,     // signed 64-bit
  TinyUnsigned,   // unsigned 8-bit
  SmallUnsigned,  // unsigned 16-bit
  Unsigned,       // unsigned 32-bit
  Timestamp,      // a date-time written as text
  Json,           // a JSON document written as text
};

enum class Constraint { NotNull, DefaultZero, DefaultEmpty, Unique, PrimaryKey, AutoIncrement };

class ColumnDef {
 public:
  // A string column; `length` 0 declares no length.
  static ColumnDef string(std::string_view name, int length = 0);
  static ColumnDef of(std::string_view name, ColumnType type);

  // Constraints in the order the SQLite statement states them; PRIMARY KEY and
  // AUTOINCREMENT are always written last.
  ColumnDef& not_null() { return add(Constraint::NotNull); }
  ColumnDef& default_zero() { return add(Constraint::DefaultZero); }
  ColumnDef& default_empty() { return add(Constraint::DefaultEmpty); }
  ColumnDef& unique() { return add(Constraint::Unique); }
  ColumnDef& primary_key() { return add(Constraint::PrimaryKey); }
  ColumnDef& auto_increment() { return add(Constraint::AutoIncrement); }
  // On PostgreSQL and MySQL: varchar(`length`) in place of the declared length, or no
  // limit when 0.
  ColumnDef& server_width(int length);

  std::string_view name() const { return name_; }
  ColumnType type() const { return type_; }
  int length() const { return length_; }
  const std::vector<Constraint>& constraints() const { return constraints_; }
  bool has(Constraint c) const;
  // The width on PostgreSQL and MySQL: 0 for no limit.
  int server_length() const { return server_length_ < 0 ? length_ : server_length_; }

 private:
  ColumnDef(std::string_view name, ColumnType type, int length)
      : name_(name), type_(type), length_(length) {}
  ColumnDef& add(Constraint c);

  std::string_view name_;
  ColumnType type_;
  int length_;
  int server_length_ = -1;
  std::vector<Constraint> constraints_;
};

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;
};

// A secondary index of a table: its name and its columns in key order.
struct IndexDef {
  std::string_view name;
  std::vector<std::string_view> columns;
};

// CREATE TABLE IF NOT EXISTS with the columns in order.
std::string create_table_sql(const TableDef& table, Backend backend);
// CREATE INDEX IF NOT EXISTS on `table` (MySQL: MariaDB 10.1.4 and later). MySQL keys
// only the first `kMySqlIndexPrefixChars` characters of a column without a bounded type.
// A column the table does not have is a fault of the caller: the statement names it and
// fails when it runs.
inline constexpr int kMySqlIndexPrefixChars = 255;
std::string create_index_sql(const TableDef& table, const IndexDef& index, Backend backend);
// DROP TABLE (without IF EXISTS).
std::string drop_table_sql(std::string_view table, Backend backend);

}  // namespace db
