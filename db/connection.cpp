#include "db/connection.hpp"

#include <fmt/format.h>

#include "db/error.hpp"
#include "logging/log.hpp"

namespace db::detail {

std::string soci_message(const soci::soci_error& e) {
  std::string message = e.get_error_message();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

void log_statement(std::string_view sql, std::chrono::nanoseconds elapsed,
                   std::string_view count_name, uint64_t count) {
  if (!logging::enabled(logging::Level::Info, "db")) return;
  std::vector<logging::Field> fields;
  fields.push_back({"elapsed", fmt::format("{:.3f}ms", elapsed.count() / 1e6)});
  if (!count_name.empty()) fields.push_back({std::string(count_name), std::to_string(count)});
  logging::write(logging::Level::Info, "db", sql, fields);
}

base::Status Connection::ensure_open() {
  if (open_) return {};
  try {
    session_.open(factory_, target_.parameters);
  } catch (const soci::soci_error& e) {
    return error(ErrorKind::Connection, soci_message(e));
  }
  open_ = true;
  base::Status setup = on_open();
  if (!setup.ok()) {
    session_.close();
    open_ = false;
  }
  return setup;
}

base::Status Connection::transaction_step(std::string_view sql, void (soci::session::*step)()) {
  const auto start = std::chrono::steady_clock::now();
  try {
    (session_.*step)();
  } catch (const soci::soci_error& e) {
    log_statement(sql, std::chrono::steady_clock::now() - start);
    return error(ErrorKind::Execution, soci_message(e));
  }
  log_statement(sql, std::chrono::steady_clock::now() - start);
  return {};
}

base::Status Connection::begin() { return transaction_step("BEGIN", &soci::session::begin); }
base::Status Connection::commit() { return transaction_step("COMMIT", &soci::session::commit); }
base::Status Connection::rollback() {
  return transaction_step("ROLLBACK", &soci::session::rollback);
}

}  // namespace db::detail
