#include "db/statement.hpp"

namespace db {

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Sqlite:
      return "sqlite";
    case Backend::Postgres:
      return "postgres";
    case Backend::MySql:
      return "mysql";
  }
  return "";
}

SqlWriter& SqlWriter::text(std::string_view sql) {
  statement_.sql.append(sql);
  return *this;
}

SqlWriter& SqlWriter::iden(Iden name) {
  const char quote = backend_ == Backend::MySql ? '`' : '"';
  std::string& sql = statement_.sql;
  sql.push_back(quote);
  for (char c : name.name()) {
    if (c == quote) sql.push_back(quote);
    sql.push_back(c);
  }
  sql.push_back(quote);
  return *this;
}

SqlWriter& SqlWriter::bind(Value value) {
  statement_.values.push_back(std::move(value));
  // SQLite statements go to the sqlite3 API, which takes "?"; SOCI, which runs the
  // other back ends, takes named placeholders and binds them in order.
  if (backend_ == Backend::Sqlite) {
    statement_.sql.push_back('?');
  } else {
    statement_.sql.append(":p").append(std::to_string(statement_.values.size()));
  }
  return *this;
}

Statement SqlWriter::finish() && { return std::move(statement_); }

}  // namespace db
