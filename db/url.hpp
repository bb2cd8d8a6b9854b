#pragma once
// Database URLs and the driver connection parameters they turn into. The scheme selects
// the back end: "sqlite://path?query", "postgres://" or "postgresql://" and "mysql://"
// (user:password@host:port/database?key=value...), schemes compared without case.
//
// Every value goes into the parameters quoted or percent-encoded by our code, so a
// password that holds a blank, a quote, a backslash or "key=value" text stays one value
// and cannot add parameters. Error messages never echo the URL: it may carry a password.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/statement.hpp"

namespace db {

struct ConnectTarget {
  Backend backend;
  // The connection string handed to the SOCI back end.
  std::string parameters;
  // SQLite: the database file as the URL names it, and whether opening may create it
  // (no "mode" in the query, or "mode=rwc"). Empty for an in-memory database.
  std::string sqlite_file;
  bool sqlite_may_create = false;
  // SQLite: whether the URL lets the file be written (no "mode", "rw" or "rwc"), and
  // then the connection string of a read connection beside the one that writes: the same
  // file, never created, with a cache of its own (a cache shared with the writer would
  // make readers wait on its table locks, which WAL mode otherwise spares them).
  bool sqlite_writable = false;
  std::string sqlite_reader_parameters;
};

// Parses `url`; a bad URL or an unsupported scheme is a connection error.
//
// SQLite: the text between "sqlite://" and the first "?" is the file path as written
// (no percent-decoding); the query (e.g. "mode=rwc&cache=shared") is passed to SQLite's
// URI filename as written. PostgreSQL and MySQL: user, password, host, port and
// database are percent-decoded; query parameters become driver parameters of the same
// name. PostgreSQL gets libpq's URI form (client_encoding UTF8 unless given), MySQL
// quoted "key='value'" parameters (charset utf8mb4 unless given).
base::Result<ConnectTarget> parse_url(std::string_view url);

}  // namespace db
