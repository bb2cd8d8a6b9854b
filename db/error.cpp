/*
 * Turns an error kind and a text into one tagged `base::Error`, with the prefix looked up
 * separately.
 */
#include "db/error.hpp"

#include <string>

namespace db {

std::string_view display_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connection:
      return "Connection Error: ";
    case ErrorKind::Execution:
      return "Execution Error: ";
    case ErrorKind::Query:
      return "Query Error: ";
    case ErrorKind::Type:
      return "Type Error: ";
    case ErrorKind::Json:
      return "Json Error: ";
    case ErrorKind::Custom:
      return "Custom Error: ";
  }
  // Reached only by a value that is no enumerator; the message then starts without a prefix.
  return "";
}

base::Error error(ErrorKind kind, std::string_view text) {
  std::string message(display_prefix(kind));
  message.append(text);
  return base::Error(std::move(message), kDatabaseError);
}

}  // namespace db
