/*
 * Turns table and index definitions into CREATE and DROP statements for one back end at a time.
 * Each public function feeds an `SqlWriter`, which quotes the names, and returns only the finished
 * text. `create_table_sql` hands each column to `render_column`, which writes the name, the type
 * chosen by the back end's own mapping function and then the constraints. `create_index_sql` uses
 * the MySQL mapping again to find out which columns need a key prefix, so a change to `mysql_type`
 * affects indexes too.
 */
#include "db/schema.hpp"

#include <algorithm>

namespace db {
namespace {

// InnoDB indexes at most 3072 bytes of a key: 768 characters of utf8mb4.
constexpr int kMySqlKeyChars = 768;

std::string varchar_or(int width, std::string_view unbounded) {
  return width > 0 ? "varchar(" + std::to_string(width) + ")" : std::string(unbounded);
}

std::string sqlite_type(const ColumnDef& c) {
  switch (c.type()) {
    case ColumnType::String:
      // Uses the declared length; `server_width` has no effect on SQLite.
      return c.length() > 0 ? "text(" + std::to_string(c.length()) + ")" : "text";
    case ColumnType::Timestamp:
    case ColumnType::Json:
      return "text";
    default:
      // All integer types share this name. SQLite allows AUTOINCREMENT only on a column declared
      // exactly INTEGER PRIMARY KEY, so a `bigint` here would make such a table fail.
      return "integer";
  }
}

// A date-time text is at most 35 characters ("2022-12-26T12:00:00.123456789+00:00").
constexpr std::string_view kTimestampText = "varchar(40)";

// PostgreSQL has no unsigned integers, so an unsigned type takes a signed one that holds its whole
// range: up to 255 fits smallint, up to 65535 needs integer, and up to 4294967295 needs bigint.
std::string postgres_type(const ColumnDef& c) {
  switch (c.type()) {
    case ColumnType::String:
      return varchar_or(c.server_length(), "text");
    case ColumnType::SmallInteger:
    case ColumnType::TinyUnsigned:
      return "smallint";
    case ColumnType::SmallUnsigned:
      return "integer";
    case ColumnType::BigInteger:
      return c.has(Constraint::AutoIncrement) ? "bigserial" : "bigint";
    case ColumnType::Unsigned:
      return "bigint";
    case ColumnType::Timestamp:
      return std::string(kTimestampText);
    case ColumnType::Json:
      return "text";
  }
  return "";
}

std::string mysql_type(const ColumnDef& c) {
  // MySQL cannot index a whole longtext column, so an unlimited string that is a primary or unique
  // key becomes varchar(768). Other unlimited strings stay longtext.
  const bool key = c.has(Constraint::PrimaryKey) || c.has(Constraint::Unique);
  switch (c.type()) {
    case ColumnType::String:
      return varchar_or(c.server_length() > 0 ? c.server_length()
                        : key                 ? kMySqlKeyChars
                                              : 0,
                        "longtext");
    case ColumnType::SmallInteger:
      return "smallint";
    case ColumnType::BigInteger:
      return "bigint";
    case ColumnType::TinyUnsigned:
      return "tinyint unsigned";
    case ColumnType::SmallUnsigned:
      return "smallint unsigned";
    case ColumnType::Unsigned:
      return "int unsigned";
    case ColumnType::Timestamp:
      return std::string(kTimestampText);
    case ColumnType::Json:
      return "longtext";
  }
  return "";
}

std::string_view constraint_text(Constraint c, Backend backend) {
  switch (c) {
    case Constraint::NotNull:
      return "NOT NULL";
    case Constraint::DefaultZero:
      return "DEFAULT 0";
    case Constraint::DefaultEmpty:
      return "DEFAULT ''";
    case Constraint::Unique:
      return "UNIQUE";
    case Constraint::PrimaryKey:
      return "PRIMARY KEY";
    case Constraint::AutoIncrement:
      // PostgreSQL's bigserial type carries it.
      return backend == Backend::Sqlite  ? "AUTOINCREMENT"
             : backend == Backend::MySql ? "AUTO_INCREMENT"
                                         : "";
  }
  return "";
}

void render_column(SqlWriter& out, const ColumnDef& c) {
  out.iden(Iden(c.name())).text(" ");
  switch (out.backend()) {
    case Backend::Sqlite:
      out.text(sqlite_type(c));
      break;
    case Backend::Postgres:
      out.text(postgres_type(c));
      break;
    case Backend::MySql:
      out.text(mysql_type(c));
      break;
  }
  auto write = [&](Constraint k) {
    const std::string_view text = constraint_text(k, out.backend());
    // An empty text is skipped together with its leading space, as for auto-increment on
    // PostgreSQL.
    if (!text.empty()) out.text(" ").text(text);
  };
  // The two key constraints are held back and written last, because SQLite wants AUTOINCREMENT
  // straight after PRIMARY KEY. The order in which the definition added them therefore does not
  // matter.
  for (Constraint k : c.constraints()) {
    if (k != Constraint::PrimaryKey && k != Constraint::AutoIncrement) write(k);
  }
  if (c.has(Constraint::PrimaryKey)) write(Constraint::PrimaryKey);
  if (c.has(Constraint::AutoIncrement)) write(Constraint::AutoIncrement);
}

}  // namespace

ColumnDef ColumnDef::string(std::string_view name, int length) {
  return ColumnDef(name, ColumnType::String, length);
}

ColumnDef ColumnDef::of(std::string_view name, ColumnType type) { return ColumnDef(name, type, 0); }

ColumnDef& ColumnDef::server_width(int length) {
  server_length_ = length;
  return *this;
}

bool ColumnDef::has(Constraint c) const {
  return std::find(constraints_.begin(), constraints_.end(), c) != constraints_.end();
}

// Does not look for duplicates: NOT NULL added twice is written twice, while the two key
// constraints are written once.
ColumnDef& ColumnDef::add(Constraint c) {
  constraints_.push_back(c);
  return *this;
}

std::string create_table_sql(const TableDef& table, Backend backend) {
  SqlWriter out(backend);
  out.text("CREATE TABLE IF NOT EXISTS ").iden(Iden(table.name)).text(" ( ");
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out.text(", ");
    render_column(out, table.columns[i]);
  }
  out.text(")");
  if (backend == Backend::MySql) {
    out.text(" ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=").text(kMySqlTextCollation);
  }
  return std::move(out).finish().sql;
}

std::string create_index_sql(const TableDef& table, const IndexDef& index, Backend backend) {
  SqlWriter out(backend);
  out.text("CREATE INDEX IF NOT EXISTS ").iden(Iden(index.name)).text(" ON ");
  out.iden(Iden(table.name)).text(" (");
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) out.text(", ");
    out.iden(Iden(index.columns[i]));
    if (backend != Backend::MySql) continue;
    auto def = std::find_if(table.columns.begin(), table.columns.end(),
                            [&](const ColumnDef& c) { return c.name() == index.columns[i]; });
    // Among the MySQL types only longtext ends this way, and it cannot be indexed without a prefix
    // length. An unlimited unique string is varchar(768) and is keyed whole.
    if (def != table.columns.end() && mysql_type(*def).ends_with("text")) {
      out.text("(").text(std::to_string(kMySqlIndexPrefixChars)).text(")");
    }
  }
  out.text(")");
  return std::move(out).finish().sql;
}

std::string drop_table_sql(std::string_view table, Backend backend) {
  SqlWriter out(backend);
  out.text("DROP TABLE ").iden(Iden(table));
  return std::move(out).finish().sql;
}

}  // namespace db
