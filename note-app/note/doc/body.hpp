#pragma once
// The document body: the value of a document version's `data`, which lists the block
// versions a note shows, in order, with their list indent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace roro_vor::note::doc {

struct BlockRef {
  // The version key of a block version: the block id, "@", the creation time.
  std::string bid;
  std::optional<uint8_t> indent;
  // Kept for the client; the server does not interpret it.
  std::optional<bool> collapse;

  bool operator==(const BlockRef&) const = default;
};

struct BodyModel {
  // 0..255, 1 when absent; not interpreted.
  uint8_t ver = 1;
  std::vector<BlockRef> body;

  // Reads an object, or an array holding the members in declaration order; fails with
  // "deserialize BodyModel failed" over the reader's cause.
  static base::Result<BodyModel> try_from(const nlohmann::json& value);

  // The `bid` of every entry, in order, duplicates kept.
  std::vector<std::string> block_ids() const;
  // The indent of the first entry whose block id (the part before the one "@" of a
  // two-part key; "" for any other key) is `block_id`; 0 when it has none or no entry
  // matches.
  uint8_t block_indent(std::string_view block_id) const;
  // block_indent for every block id at once, for callers that look up many blocks (the
  // views point into this body).
  std::unordered_map<std::string_view, uint8_t> block_indents() const;

  bool operator==(const BodyModel&) const = default;
};

}  // namespace roro_vor::note::doc
