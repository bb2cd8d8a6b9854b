#pragma once
// A statement as it is sent to a back end: SQL text with placeholders and the values
// bound to them, in placeholder order. Values are never spliced into the text.

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/value.hpp"

namespace db {

enum class Backend { Sqlite, Postgres, MySql };

std::string_view backend_name(Backend backend);

// A code name of a table or column: an entity's `Entity` or `Column` member, named by the
// `iden` function of its module (found by argument-dependent lookup).
template <class T>
concept NamedInCode = requires(T t) {
  { iden(t) } -> std::convertible_to<std::string_view>;
};

// A table or column name. Built from a code name with static lifetime (`NamedInCode`) or
// an explicit text. Always quoted when rendered, so names that are reserved words
// (`user` on PostgreSQL) need no care.
class Iden {
 public:
  explicit constexpr Iden(std::string_view name) : name_(name) {}
  template <NamedInCode T>
  constexpr Iden(T t) : name_(iden(t)) {}  // NOLINT: entity identifiers convert implicitly

  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

struct Statement {
  std::string sql;
  std::vector<Value> values;

  // A statement of SQL text alone, without placeholders (DDL, rendered templates).
  static Statement raw(std::string sql) { return Statement{std::move(sql), {}}; }
};

// Something that renders a statement for a back end (the builders of query.hpp).
template <class Q>
concept Buildable = requires(const Q& q, Backend b) {
  { q.build(b) } -> std::same_as<base::Result<Statement>>;
};

// Writes SQL for one back end: quoted names, and placeholders whose values it keeps.
class SqlWriter {
 public:
  explicit SqlWriter(Backend backend) : backend_(backend) {}

  Backend backend() const { return backend_; }
  SqlWriter& text(std::string_view sql);
  // The name quoted for the back end ("name", or `name` on MySQL), quotes doubled.
  SqlWriter& iden(Iden name);
  // A placeholder bound to `value`.
  SqlWriter& bind(Value value);

  Statement finish() &&;

 private:
  Backend backend_;
  Statement statement_;
};

}  // namespace db
