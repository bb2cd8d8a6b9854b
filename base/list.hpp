#pragma once
// Paging of listing replies: a cursor text whose second ":"-separated piece is the row
// offset, and the reply record that carries one page and the next cursor.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base::list {

class PageCursor {
 public:
  // Reads the offset from the second piece of `text`; no ":" at all means offset 0.
  static Result<PageCursor> create(std::string_view text);
  explicit PageCursor(uint64_t offset = 0) : offset_(offset) {}

  uint64_t offset() const { return offset_; }
  // "offset:" and the offset: the form the listing routes write.
  std::string text() const { return "offset:" + std::to_string(offset_); }

 private:
  uint64_t offset_;
};

// Parses an unsigned 64-bit decimal number (an optional leading "+"), failing with
// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
Result<uint64_t> parse_u64(std::string_view text);

template <class T>
struct PageList {
  std::vector<T> items;
  std::string cursor;  // the next page's cursor, or "" on the last page
};

template <class T>
void to_json(nlohmann::json& j, const PageList<T>& list) {
  j = nlohmann::json::object();
  j["cursor"] = list.cursor;
  j["items"] = list.items;
}

}  // namespace base::list
