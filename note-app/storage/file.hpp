#pragma once
// The description of a stored file and the table `file` it is recorded in.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "db/database.hpp"

namespace roro_vor::file_storage {

// The upload reply: what was stored and where it is served.
struct PutReturnForm {
  std::string store_key;
  std::string hash;  // SHA-256 of the content, 64 lower-case hexadecimal digits
  uint64_t size = 0;
  std::string name;
  std::string ext;
  std::string mime;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> access_url;

  // Sets `access_url` to the 1280-pixel thumbnail URL of `store_key` in `zone_id`;
  // leaves the form unchanged when that fails ("parse file access_url failed").
  base::Status with_access_url(std::string_view zone_id);
};
void to_json(nlohmann::json& j, const PutReturnForm& form);

namespace file {

// Writes the table `file` for one zone.
class File {
 public:
  File(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // The reply for `form` (with its access URL), after one row was written for it. No
  // row is written when the access URL cannot be made.
  base::Result<PutReturnForm> insert(const PutReturnForm& form);

 private:
  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace file

}  // namespace roro_vor::file_storage
