// The database-server module (note-app-db-server.so, see server_module.hpp): PostgreSQL
// statements through libpq as cached prepared statements; MySQL statements through SOCI.
// It calls back into the data layer of the binary that loads it: Connection::run_setup,
// log_statement, driver_message, soci_message and socket_readable_or_closed
// (connection.cpp), db::error, db::Row and the log. Every binary that opens a database
// links them, as database.cpp and the SQLite connection use them too; a call to anything
// else of ours would leave the module unloadable from binaries that do not.
#include <fmt/format.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/server_module.hpp"
#include "db/statement_cache.hpp"
#include "logging/log.hpp"

namespace db::detail {
namespace {

// libpq prints notices ("relation ... already exists, skipping") on standard error
// unless told otherwise; they belong in our log.
void log_notice(void* /*context*/, const char* message) {
  std::string_view text(message);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.starts_with("WARNING")) {
    KIV_WARN("db", "{}", text);
  } else {
    KIV_INFO("db", "{}", text);
  }
}

// The bound values of one statement, kept where SOCI's use elements point until the
// statement has run. Deques do not move their elements as they grow.
struct Bindings {
  std::deque<long long> integers;
  std::deque<double> reals;
  std::deque<std::string> texts;
  std::deque<soci::indicator> indicators;

  void add(soci::details::prepare_temp_type& prep, const Value& value) {
    struct Adder {
      Bindings& b;
      soci::details::prepare_temp_type& prep;
      void operator()(std::monostate) const {
        b.texts.emplace_back();
        b.indicators.push_back(soci::i_null);
        prep, soci::use(b.texts.back(), b.indicators.back());
      }
      void operator()(int64_t n) const {
        b.integers.push_back(n);
        prep, soci::use(b.integers.back());
      }
      void operator()(double d) const {
        b.reals.push_back(d);
        prep, soci::use(b.reals.back());
      }
      void operator()(const std::string& s) const {
        b.texts.push_back(s);
        prep, soci::use(b.texts.back());
      }
    };
    std::visit(Adder{*this, prep}, value.storage());
  }
};

base::Result<Value> read_cell(const soci::row& row, size_t i) {
  if (row.get_indicator(i) == soci::i_null) return Value();
  const auto& props = row.get_properties(i);
  switch (props.get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
      return Value(row.get<std::string>(i));
    case soci::dt_integer:
      return Value(static_cast<int64_t>(row.get<int>(i)));
    case soci::dt_long_long:
      return Value(static_cast<int64_t>(row.get<long long>(i)));
    case soci::dt_unsigned_long_long: {
      const unsigned long long n = row.get<unsigned long long>(i);
      if (n > static_cast<unsigned long long>(INT64_MAX)) {
        return error(ErrorKind::Type, fmt::format("column \"{}\" holds {}, beyond the signed "
                                                  "64-bit range",
                                                  props.get_name(), n));
      }
      return Value(static_cast<int64_t>(n));
    }
    case soci::dt_double:
      return Value(row.get<double>(i));
    case soci::dt_date:
    case soci::dt_blob:
      break;
  }
  return error(ErrorKind::Type, fmt::format("column \"{}\" has a date or binary type, which no "
                                            "record reads",
                                            props.get_name()));
}

// ---- PostgreSQL

using PgResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

PgResult owned(PGresult* result) { return PgResult(result, &PQclear); }

// The statement text with our placeholders (":p1", ":p2", ... as SqlWriter writes them
// for the servers) numbered the way PostgreSQL takes them ("$1", "$2", ...), in the
// order they stand. Quoted texts, quoted names, comments and "::" casts are left alone.
base::Result<std::string> numbered_placeholders(std::string_view sql, size_t values,
                                                ErrorKind kind) {
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  out.reserve(sql.size());
  size_t placeholders = 0;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = sql.find(c, i + 1);  // a doubled quote ends and reopens: the same text
      end = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '-' && sql.substr(i, 2) == "--") {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && sql.substr(i, 2) == "/*") {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == ':' && sql.substr(i, 2) == "::") {
      end = i + 2;
    } else if (c == ':' && i + 1 < sql.size() && name_char(sql[i + 1])) {
      end = i + 1;
      while (end < sql.size() && name_char(sql[end])) ++end;
      out.append("$").append(std::to_string(++placeholders));
      i = end;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  if (placeholders != values) {
    return error(
        kind, fmt::format("the statement has {} placeholders for {} values", placeholders, values));
  }
  return out;
}

std::string_view column_name(const PGresult* result, int column) { return PQfname(result, column); }

base::Result<int64_t> pg_integer(std::string_view text, std::string_view column) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && end == text.data() + text.size()) return n;
  return error(ErrorKind::Type, fmt::format("column \"{}\" holds no integer", column));
}

// A cell in libpq's text form, read by the column's type: integers and booleans as
// integers, floating and numeric types as reals, dates and binary types refused as
// every back end refuses them, the rest as text.
base::Result<Value> read_pg_cell(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return Value();
  const std::string_view text(PQgetvalue(result, row, column),
                              static_cast<size_t>(PQgetlength(result, row, column)));
  switch (PQftype(result, column)) {
    case 16:  // bool
      if (text == "t" || text == "f") return Value(int64_t{text == "t" ? 1 : 0});
      return error(ErrorKind::Type,
                   fmt::format("column \"{}\" holds no boolean", column_name(result, column)));
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
      return Value(KIV_TRY(pg_integer(text, column_name(result, column))));
    case 700:   // float4
    case 701:   // float8
    case 1700:  // numeric
      return Value(std::strtod(std::string(text).c_str(), nullptr));
    case 17:    // bytea
    case 702:   // abstime
    case 703:   // reltime
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1266:  // timetz
      return error(ErrorKind::Type, fmt::format("column \"{}\" has a date or binary type, which "
                                                "no record reads",
                                                column_name(result, column)));
    default:
      return Value(std::string(text));
  }
}

// A prepared statement of the session.
struct PgPrepared {
  std::string name;
  // The column names of its last result, shared by the rows of each result.
  std::shared_ptr<std::vector<std::string>> names;
};

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(soci::session& session, const ConnectTarget& target)
      : Connection(session, *soci::factory_postgresql(), target) {}

  base::Result<ResultSet> run_statement(const Statement& statement, bool want_rows) override {
    const ErrorKind kind = want_rows ? ErrorKind::Query : ErrorKind::Execution;
    release_evicted();
    PgPrepared* prepared = KIV_TRY(prepare(statement, kind));
    PgResult result = execute(*prepared, statement.values);
    if (const Staleness why = stale(result.get()); why != Staleness::Sound) {
      // The server no longer has the statement as it was prepared (DISCARD, DEALLOCATE,
      // or a table changed under a cached query). Outside a transaction it is prepared
      // again and run once more; inside one the failure stands, as the server aborted
      // the transaction.
      auto dropped = statements_.erase(statement.sql);
      if (why == Staleness::Changed && dropped) evicted_.push_back(std::move(dropped->name));
      if (PQtransactionStatus(postgres()) != PQTRANS_IDLE) {
        return server_error(result.get(), kind);
      }
      release_evicted();
      prepared = KIV_TRY(prepare(statement, kind));
      result = execute(*prepared, statement.values);
    }
    return read_result(result.get(), *prepared, want_rows, kind);
  }

 protected:
  base::Status on_open() override {
    forget_statements();
    PQsetNoticeProcessor(postgres(), &log_notice, nullptr);
    return {};
  }

  void forget_statements() override {
    statements_.clear();
    evicted_.clear();
  }

  bool link_lost() const override {
    if (session_.get_backend() == nullptr) return false;
    PGconn* conn = postgres();
    return conn != nullptr &&
           (PQstatus(conn) == CONNECTION_BAD || socket_readable_or_closed(PQsocket(conn)));
  }

  // PostgreSQL answers COMMIT of a transaction in which a statement failed with
  // "ROLLBACK" and no error; SOCI's commit does not look at that answer.
  base::Status commit_session() override {
    PgResult result = owned(PQexec(postgres(), "COMMIT"));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      return server_error(result.get(), ErrorKind::Execution);
    }
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
      return error(ErrorKind::Execution,
                   "the server rolled the transaction back instead of committing it");
    }
    return {};
  }

 private:
  PGconn* postgres() const {
    return static_cast<soci::postgresql_session_backend*>(session_.get_backend())->conn_;
  }

  base::Error server_error(const PGresult* result, ErrorKind kind) const {
    const char* text = result != nullptr ? PQresultErrorMessage(result) : "";
    if (text == nullptr || *text == '\0') text = PQerrorMessage(postgres());
    return error(PQstatus(postgres()) == CONNECTION_BAD ? ErrorKind::Connection : kind,
                 driver_message(text));
  }

  // Whether a run failed because the prepared statement is gone from the session or no
  // longer fits the tables (it is still there and must be deallocated).
  enum class Staleness { Sound, Gone, Changed };
  static Staleness stale(const PGresult* result) {
    if (result == nullptr || PQresultStatus(result) != PGRES_FATAL_ERROR) return Staleness::Sound;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (state == nullptr) return Staleness::Sound;
    if (std::strcmp(state, "26000") == 0) return Staleness::Gone;  // invalid_sql_statement_name
    const char* text = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const bool changed = std::strcmp(state, "0A000") == 0 && text != nullptr &&
                         std::string_view(text).starts_with("cached plan must not change result");
    return changed ? Staleness::Changed : Staleness::Sound;
  }

  // The cached statement of `statement`'s text, prepared on the server when it is not
  // cached yet (one round trip, once).
  base::Result<PgPrepared*> prepare(const Statement& statement, ErrorKind kind) {
    if (PgPrepared* cached = statements_.find(statement.sql)) return cached;
    const std::string text =
        statement.values.empty()
            ? statement.sql
            : KIV_TRY(numbered_placeholders(statement.sql, statement.values.size(), kind));
    std::string name = fmt::format("kiv_stmt_{}", ++prepared_count_);
    PgResult done = owned(PQprepare(postgres(), name.c_str(), text.c_str(), 0, nullptr));
    if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
      return server_error(done.get(), kind);
    }
    auto [entry, evicted] = statements_.insert(statement.sql, PgPrepared{std::move(name), {}});
    if (evicted) evicted_.push_back(std::move(evicted->name));
    return entry;
  }

  // Runs a prepared statement with the values in text form (how libpq sends them by
  // default; the server reads each as the type it inferred for its placeholder).
  PgResult execute(const PgPrepared& prepared, const std::vector<Value>& values) {
    std::vector<std::string> numbers(values.size());
    std::vector<const char*> params(values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
      const Value::Storage& v = values[i].storage();
      if (const auto* text = std::get_if<std::string>(&v)) {
        params[i] = text->c_str();
      } else if (const auto* n = std::get_if<int64_t>(&v)) {
        numbers[i] = std::to_string(*n);
        params[i] = numbers[i].c_str();
      } else if (const auto* d = std::get_if<double>(&v)) {
        numbers[i] = fmt::format("{}", *d);  // the shortest text that reads back the same
        params[i] = numbers[i].c_str();
      }
    }
    return owned(PQexecPrepared(postgres(), prepared.name.c_str(), static_cast<int>(params.size()),
                                params.data(), nullptr, nullptr, 0));
  }

  base::Result<ResultSet> read_result(const PGresult* result, PgPrepared& prepared, bool want_rows,
                                      ErrorKind kind) {
    ResultSet out;
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_EMPTY_QUERY) return out;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      return server_error(result, kind);
    }
    if (!want_rows || status == PGRES_COMMAND_OK) {
      const std::string_view count = PQcmdTuples(const_cast<PGresult*>(result));
      uint64_t n = 0;
      std::from_chars(count.data(), count.data() + count.size(), n);
      out.affected = n;
      return out;
    }
    const int columns = PQnfields(result);
    const auto column_count = static_cast<size_t>(columns);
    auto& names = prepared.names;
    bool same = names && names->size() == column_count;
    for (int i = 0; same && i < columns; ++i) {
      same = (*names)[static_cast<size_t>(i)] == column_name(result, i);
    }
    if (!same) {
      auto fresh = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < columns; ++i) fresh->emplace_back(column_name(result, i));
      names = std::move(fresh);
    }
    const int rows = PQntuples(result);
    out.rows.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::vector<Value> cells;
      cells.reserve(column_count);
      for (int c = 0; c < columns; ++c) cells.push_back(KIV_TRY(read_pg_cell(result, r, c)));
      out.rows.emplace_back(names, std::move(cells));
    }
    return out;
  }

  // Statements that left the cache are deallocated on the server before the next
  // statement outside a transaction: inside one, a DEALLOCATE that failed (a name that a
  // DISCARD took away already) would abort it.
  void release_evicted() {
    if (evicted_.empty() || PQtransactionStatus(postgres()) != PQTRANS_IDLE) return;
    for (const std::string& name : evicted_) {
      const std::string sql = "DEALLOCATE " + name;
      const auto start = std::chrono::steady_clock::now();
      PgResult done = owned(PQexec(postgres(), sql.c_str()));
      log_statement(sql, std::chrono::steady_clock::now() - start);
    }
    evicted_.clear();
  }

  StatementCache<PgPrepared> statements_;
  std::vector<std::string> evicted_;
  uint64_t prepared_count_ = 0;
};

// ---- MySQL

class MySqlConnection final : public Connection {
 public:
  MySqlConnection(soci::session& session, const ConnectTarget& target)
      : Connection(session, *soci::factory_mysql(), target) {}

  base::Result<ResultSet> run_statement(const Statement& statement, bool want_rows) override {
    const ErrorKind kind = want_rows ? ErrorKind::Query : ErrorKind::Execution;
    ResultSet out;
    try {
      Bindings bindings;
      soci::row row;
      soci::details::prepare_temp_type prep = (session_.prepare << statement.sql);
      if (want_rows) prep, soci::into(row);
      for (const Value& value : statement.values) bindings.add(prep, value);
      soci::statement stmt(prep);
      bool has_row = stmt.execute(true);
      if (!want_rows) {
        out.affected = static_cast<uint64_t>(std::max<long long>(stmt.get_affected_rows(), 0));
        return out;
      }
      std::shared_ptr<std::vector<std::string>> names;
      while (has_row) {
        if (!names) {
          names = std::make_shared<std::vector<std::string>>();
          for (size_t i = 0; i < row.size(); ++i) {
            names->push_back(row.get_properties(i).get_name());
          }
        }
        std::vector<Value> cells;
        cells.reserve(row.size());
        for (size_t i = 0; i < row.size(); ++i) cells.push_back(KIV_TRY(read_cell(row, i)));
        out.rows.emplace_back(names, std::move(cells));
        has_row = stmt.fetch();
      }
    } catch (const soci::soci_error& e) {
      return error(e.get_error_category() == soci::soci_error::connection_error
                       ? ErrorKind::Connection
                       : kind,
                   soci_message(e));
    } catch (const std::exception& e) {
      // SOCI reports some conversion faults with standard exceptions (std::bad_cast).
      return error(ErrorKind::Type, e.what());
    }
    return out;
  }

 protected:
  // A known SQL mode whatever the server's default: strict, so a text longer than its
  // column is an error instead of being cut short.
  base::Status on_open() override {
    return run_setup("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
  }

  bool link_lost() const override {
    if (session_.get_backend() == nullptr) return false;
    MYSQL* conn = mysql();
    if (conn == nullptr) return false;
    switch (mysql_errno(conn)) {
      case CR_SERVER_GONE_ERROR:
      case CR_SERVER_LOST:
      case CR_CONNECTION_ERROR:
      case CR_CONN_HOST_ERROR:
      case kConnectionKilled:
        return true;
      default:
        break;
    }
    return socket_readable_or_closed(static_cast<int>(mysql_get_socket(conn)));
  }

 private:
  // MariaDB's "Connection was killed" (KILL, or the server shutting down).
  static constexpr unsigned kConnectionKilled = 1927;

  MYSQL* mysql() const {
    return static_cast<soci::mysql_session_backend*>(session_.get_backend())->conn_;
  }
};

std::unique_ptr<Connection> make_connection(soci::session& session, const ConnectTarget& target) {
  if (target.backend == Backend::Postgres) {
    return std::make_unique<PostgresConnection>(session, target);
  }
  return std::make_unique<MySqlConnection>(session, target);
}

}  // namespace
}  // namespace db::detail

// The module's entry (base/module.hpp).
extern "C" const void* kiv_db_server_module() {
  static const db::detail::ServerModule table{db::detail::kServerModuleVersion,
                                              &db::detail::make_connection};
  return &table;
}
