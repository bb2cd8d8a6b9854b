#pragma once
// The node tree of one block, as the editor stores it in a block version's `data`.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "note-app/note/block/render/attr.hpp"

namespace roro_vor::note::block::render::block {

using attr::Attr;

// "deserialize BlockNode failed": the message of every tree that cannot be read, and of
// a tree nested deeper than json_record::kMaxDepth when it is walked or rendered.
inline constexpr std::string_view kDeserializeFailed = "deserialize BlockNode failed";

struct BlockNode {
  std::string type;
  Attr attrs;
  // Only the type and attributes of a mark are used.
  std::vector<BlockNode> marks;
  // None differs from an empty list: a node with content writes it and not its text.
  std::optional<std::vector<BlockNode>> content;
  std::optional<std::string> text;

  // Reads an object, or an array holding the members in declaration order. `attrs` and
  // `marks` may be absent but not null; `content` and `text` may be null. Trees nested
  // deeper than json_record::kMaxDepth are refused.
  static base::Result<BlockNode> try_from(const nlohmann::json& value);

  // Appends the `itemid` of every `kivora_item` node, depth first, pre-order, to
  // `links`. Marks are not walked. Stops at the first link node whose attributes are not
  // an AttrModel (ids found before stay appended).
  base::Status walk_node(std::vector<std::string>& links) const;

  bool operator==(const BlockNode&) const = default;
};

// The error of a tree nested deeper than json_record::kMaxDepth.
base::Error too_deep_error();

}  // namespace roro_vor::note::block::render::block
