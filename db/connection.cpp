/*
 * Runs SQL statements and nested transactions over one SOCI session and turns driver errors into
 * short messages without the servers' detail lines. ensure_open() opens the session, or replaces
 * one whose link has gone. run() and the transaction steps set broken_ when a failure turns out to
 * be a lost link, and then refuse work until close() clears the flag. levels_ holds one entry per
 * open transaction or savepoint, outermost first; an entry keeps the first failure recorded at its
 * level, and commit() then rolls that level back instead.
 */
#include "db/connection.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <array>
#include <functional>

#include "db/error.hpp"
#include "logging/log.hpp"

namespace db::detail {
namespace {

constexpr std::string_view kTarget = "db";
constexpr std::string_view kLinkLost = "the connection to the database server was lost";

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// What SOCI puts before the server's own text.
constexpr std::array<std::string_view, 9> kSociPreambles = {
    "Cannot execute query.",
    "Cannot prepare statement.",
    "Cannot begin transaction.",
    "Cannot commit transaction.",
    "Cannot rollback transaction.",
    "Cannot establish connection to the database.",
    "Cannot deallocate prepared statement.",
    "Fatal error.",
    "Connection failed.",
};

// `last` keeps the last preamble taken off (SOCI's "Fatal error." aside): it is all there
// is to say when nothing follows.
std::string_view drop_preambles(std::string_view line, std::string_view& last) {
  // Preambles can be stacked, so the list is gone through again until a full pass removes nothing:
  // "Cannot execute query. Fatal error. ERROR:  no such table" loses both sentences here and
  // "ERROR:" below, which leaves "no such table".
  for (bool again = true; again;) {
    again = false;
    for (std::string_view p : kSociPreambles) {
      if (line.starts_with(p)) {
        if (p != "Fatal error.") last = p;
        line = trim(line.substr(p.size()));
        again = true;
      }
    }
  }
  // PostgreSQL's severity word ("ERROR:  ", "FATAL:  ").
  for (std::string_view severity : {"ERROR:", "FATAL:", "PANIC:"}) {
    if (line.starts_with(severity)) line = trim(line.substr(severity.size()));
  }
  return line;
}

// MySQL's "Duplicate entry '<value>' for key '<key>'" quotes the value; the key is
// what tells the conflict. The key is the last quoted part (a value may hold quotes).
std::string drop_duplicate_value(std::string line) {
  constexpr std::string_view kEntry = "Duplicate entry '";
  constexpr std::string_view kForKey = "' for key '";
  if (!line.starts_with(kEntry)) return line;
  // Searching from the end finds the real separator even when the value itself contains "' for key
  // '". "Duplicate entry 'a' for key 'users.email'" becomes "Duplicate entry for key
  // 'users.email'"; the closing quote comes along with the rest of the line.
  const size_t key = line.rfind(kForKey);
  if (key == std::string::npos || key < kEntry.size() - 1) return line;
  return "Duplicate entry for key '" + line.substr(key + kForKey.size());
}

// The error of a call that lost the link: it says so, and the driver's words follow.
base::Error link_lost_error(const base::Error& failure) {
  std::string_view text = failure.message();
  for (ErrorKind k : {ErrorKind::Connection, ErrorKind::Execution, ErrorKind::Query}) {
    if (text.starts_with(display_prefix(k))) text.remove_prefix(display_prefix(k).size());
  }
  return error(ErrorKind::Connection, fmt::format("{} ({})", kLinkLost, text));
}

}  // namespace

std::string driver_message(std::string_view text) {
  std::string out;
  std::string_view last_preamble;
  size_t start = 0;
  // The last line has no newline, so end becomes text.size() and start moves one past it, which
  // ends the loop. An empty text takes one pass and adds nothing.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    // PostgreSQL's detail lines: DETAIL quotes the values of a conflicting key, the
    // position lines quote the statement, a caret marks a column in it.
    if (line.empty() || line.front() == '^' ||
        starts_with_any(line, {"DETAIL:", "HINT:", "CONTEXT:", "LINE ", "QUERY:", "WHERE:"})) {
      continue;
    }
    line = drop_preambles(line, last_preamble);
    if (line.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line);
  }
  // last_preamble views one of the constant preambles, not the input. A text of just "Cannot begin
  // transaction." therefore still yields that sentence instead of an empty message.
  if (out.empty()) out = last_preamble;
  return drop_duplicate_value(std::move(out));
}

std::string soci_message(const soci::soci_error& e) {
  return driver_message(e.get_error_message());
}

// Asks without waiting, since the timeout is 0. poll() also reports a hang-up or socket error that
// was not requested, so a closed connection counts as well as unread data. A negative descriptor
// or a failed poll() gives false.
bool socket_readable_or_closed(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// An empty count_name leaves the count out. The time is written in milliseconds with three
// decimals: 1,234,567 ns becomes "1.235ms".
void log_statement(std::string_view sql, std::chrono::nanoseconds elapsed,
                   std::string_view count_name, uint64_t count) {
  if (!logging::enabled(logging::Level::Info, kTarget)) return;
  // Every statement passes here: the fields are built once, in place, and their texts
  // fit the strings' own buffers.
  std::vector<logging::Field> fields;
  fields.reserve(2);
  fields.push_back({"elapsed", fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(elapsed).count())});
  if (!count_name.empty()) fields.push_back({std::string(count_name), std::to_string(count)});
  logging::write(logging::Level::Info, kTarget, sql, fields);
}

void Connection::close() {
  forget_statements();
  try {
    session_.close();
  } catch (const soci::soci_error&) {
    // Closing a session whose server has gone can report that; it is closed anyway.
  }
  open_ = false;
  broken_ = false;
}

// Calls run_statement() directly rather than run(), so a failure here touches neither broken_ nor
// levels_. Whatever went wrong is reported as a Connection error, and the statement is logged
// either way.
base::Status Connection::run_setup(std::string_view sql) {
  const Statement setup = Statement::raw(std::string(sql));
  const auto start = std::chrono::steady_clock::now();
  auto result = run_statement(setup, false);
  log_statement(setup.sql, std::chrono::steady_clock::now() - start);
  if (!result.ok()) return error(ErrorKind::Connection, result.error().message());
  return {};
}

base::Status Connection::ensure_open() {
  if (open_ && (broken_ || link_lost())) {
    KIV_WARN(kTarget, "the server closed a pooled database connection; it is opened again");
    close();
  }
  if (open_) return {};
  KIV_TRY(before_open());
  try {
    session_.open(factory_, target_.parameters);
  } catch (const soci::soci_error& e) {
    return error(ErrorKind::Connection, soci_message(e));
  }
  open_ = true;
  base::Status setup = on_open();
  // A session whose setup failed is not kept: close() resets open_, so the next call opens and
  // sets up from the start.
  if (!setup.ok()) close();
  return setup;
}

base::Result<ResultSet> Connection::run(const Statement& statement, bool want_rows) {
  if (broken_) {
    return error(ErrorKind::Connection,
                 fmt::format("{}; it is opened again for the next statement", kLinkLost));
  }
  auto result = run_statement(statement, want_rows);
  if (result.ok()) return result;
  base::Error failure = std::move(result).error();
  // The link is checked only after a failure. The flag stays set, so later calls are turned away
  // without reaching the driver.
  if (link_lost()) {
    broken_ = true;
    failure = link_lost_error(failure);
  }
  // Only the first failure is kept, as later ones in the same level are often just its
  // consequences. commit() reads it from here.
  if (!levels_.empty() && !levels_.back()) levels_.back() = failure;
  return failure;
}

// `sql` is only the text for the log; `step` does the work. SOCI exceptions end here and become a
// Status, and the step is logged even when it failed or was refused.
base::Status Connection::transaction_step(std::string_view sql,
                                          const std::function<base::Status()>& step) {
  const auto start = std::chrono::steady_clock::now();
  base::Status status;
  if (broken_) {
    status = error(ErrorKind::Connection, kLinkLost);
  } else {
    try {
      status = step();
    } catch (const soci::soci_error& e) {
      status =
          error(e.get_error_category() == soci::soci_error::connection_error ? ErrorKind::Connection
                                                                             : ErrorKind::Execution,
                soci_message(e));
    }
    if (!status.ok() && link_lost()) {
      broken_ = true;
      status = link_lost_error(status.error());
    }
  }
  log_statement(sql, std::chrono::steady_clock::now() - start);
  return status;
}

base::Status Connection::savepoint_step(std::string_view verb, size_t level) {
  // The level number makes each name unique among the open savepoints. With one transaction open,
  // begin() passes 1 and creates kiv_savepoint_1; commit() and rollback() then pass levels_.size()
  // - 1, which is again 1.
  const std::string sql = fmt::format("{} kiv_savepoint_{}", verb, level);
  const auto start = std::chrono::steady_clock::now();
  base::Status status;
  if (broken_) {
    status = error(ErrorKind::Connection, kLinkLost);
  } else {
    auto done = run_statement(Statement::raw(sql), false);
    if (!done.ok()) {
      status = std::move(done).error();
      if (link_lost()) {
        broken_ = true;
        status = link_lost_error(status.error());
      }
    }
  }
  log_statement(sql, std::chrono::steady_clock::now() - start);
  return status;
}

base::Status Connection::begin() {
  if (levels_.empty()) {
    KIV_TRY(transaction_step("BEGIN", [this] {
      session_.begin();
      return base::Status();
    }));
  } else {
    KIV_TRY(savepoint_step("SAVEPOINT", levels_.size()));
  }
  // The level is added only after the server accepted it, so a failed begin() leaves nothing to
  // commit or roll back.
  levels_.emplace_back();
  return {};
}

base::Status Connection::commit() {
  if (levels_.empty()) return error(ErrorKind::Execution, "no transaction is open");
  if (levels_.back()) {
    // The error is built before rollback(), which removes the entry that holds its cause.
    base::Error failed =
        error(ErrorKind::Execution, "the transaction is rolled back: a statement in it failed")
            .caused_by(*levels_.back());
    (void)rollback();
    return failed;
  }
  const size_t level = levels_.size() - 1;
  base::Status done = level == 0 ? transaction_step("COMMIT", [this] { return commit_session(); })
                                 : savepoint_step("RELEASE SAVEPOINT", level);
  if (!done.ok()) {
    // A failed COMMIT ends the transaction on the servers; a failed RELEASE leaves the
    // savepoint to roll back.
    (void)rollback();
    return done;
  }
  // The level is removed only on success, because the failure path above needs it still in place
  // for rollback() to take off.
  levels_.pop_back();
  return {};
}

base::Status Connection::rollback() {
  if (levels_.empty()) return error(ErrorKind::Execution, "no transaction is open");
  const size_t level = levels_.size() - 1;
  // Removed before the server is asked, so the level is over even if the rollback fails, and
  // levels_.back() below is the enclosing level.
  levels_.pop_back();
  if (level == 0) {
    return transaction_step("ROLLBACK", [this] {
      session_.rollback();
      return base::Status();
    });
  }
  base::Status undone = savepoint_step("ROLLBACK TO SAVEPOINT", level);
  // ROLLBACK TO undoes the work but keeps the savepoint itself, so it is released as well. When
  // both succeed, the enclosing level is unmarked and can still commit.
  if (undone.ok()) undone = savepoint_step("RELEASE SAVEPOINT", level);
  // The level above cannot commit what this one failed to take back.
  if (!undone.ok() && !levels_.back()) levels_.back() = undone.error();
  return undone;
}

}  // namespace db::detail
