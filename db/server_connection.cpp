// PostgreSQL and MySQL statements through SOCI.
#include <fmt/format.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>

#include <deque>

#include "db/connection.hpp"
#include "db/error.hpp"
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

class ServerConnection final : public Connection {
 public:
  ServerConnection(soci::session& session, const ConnectTarget& target)
      : Connection(session,
                   target.backend == Backend::Postgres ? *soci::factory_postgresql()
                                                       : *soci::factory_mysql(),
                   target),
        backend_(target.backend) {}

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
  base::Status on_open() override {
    if (backend_ == Backend::Postgres) {
      auto* backend = static_cast<soci::postgresql_session_backend*>(session_.get_backend());
      PQsetNoticeProcessor(backend->conn_, &log_notice, nullptr);
      return {};
    }
    // A known SQL mode whatever the server's default: strict, so a text longer than its
    // column is an error instead of being cut short.
    Statement mode =
        Statement::raw("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
    const auto start = std::chrono::steady_clock::now();
    auto result = run_statement(mode, false);
    log_statement(mode.sql, std::chrono::steady_clock::now() - start);
    if (!result.ok()) return error(ErrorKind::Connection, result.error().message());
    return {};
  }

  bool link_lost() const override {
    if (session_.get_backend() == nullptr) return false;
    if (backend_ == Backend::Postgres) {
      PGconn* conn = postgres();
      return conn != nullptr &&
             (PQstatus(conn) == CONNECTION_BAD || socket_readable_or_closed(PQsocket(conn)));
    }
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

  // PostgreSQL answers COMMIT of a transaction in which a statement failed with
  // "ROLLBACK" and no error; SOCI's commit does not look at that answer.
  base::Status commit_session() override {
    if (backend_ != Backend::Postgres) return Connection::commit_session();
    PGresult* result = PQexec(postgres(), "COMMIT");
    std::unique_ptr<PGresult, void (*)(PGresult*)> owned(result, &PQclear);
    if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
      const char* text = result != nullptr ? PQresultErrorMessage(result) : "";
      if (text == nullptr || *text == '\0') text = PQerrorMessage(postgres());
      return error(ErrorKind::Execution, driver_message(text));
    }
    if (std::string_view(PQcmdStatus(result)) != "COMMIT") {
      return error(ErrorKind::Execution,
                   "the server rolled the transaction back instead of committing it");
    }
    return {};
  }

 private:
  // MariaDB's "Connection was killed" (KILL, or the server shutting down).
  static constexpr unsigned kConnectionKilled = 1927;

  PGconn* postgres() const {
    return static_cast<soci::postgresql_session_backend*>(session_.get_backend())->conn_;
  }
  MYSQL* mysql() const {
    return static_cast<soci::mysql_session_backend*>(session_.get_backend())->conn_;
  }

  Backend backend_;
};

}  // namespace

std::unique_ptr<Connection> make_server_connection(soci::session& session,
                                                   const ConnectTarget& target) {
  return std::make_unique<ServerConnection>(session, target);
}

}  // namespace db::detail
