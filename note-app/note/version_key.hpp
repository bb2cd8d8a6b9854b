#pragma once
// The key of one stored version of a block or a document: the id, "@", and the version's
// creation time in signed decimal ("abc@42", "abc@-5"). It is the primary key of the
// tables `block` and `doc`, unique over the whole table, not per zone.

#include <cstdint>
#include <string>
#include <string_view>

namespace roro_vor::note {

inline std::string version_key(std::string_view id, int64_t create_at) {
  std::string key(id);
  key += '@';
  key += std::to_string(create_at);
  return key;
}

}  // namespace roro_vor::note
