/*
 * Turns the JSON of a document body into a BodyModel and answers lookups on its entries.
 * `try_from` wraps `read_body`, which reads each entry through `read_ref`, so the first bad entry
 * fails the whole body. Both indent lookups cut the block id out of the version key with
 * `ref_block_id`.
 */
#include "note-app/note/doc/body.hpp"

#include "note-app/note/json_record.hpp"

namespace roro_vor::note::doc {

using nlohmann::json;

namespace {

// The largest value a uint8_t holds, given as the limit to the integer reads so that the casts
// after them lose nothing.
constexpr uint64_t kByteMax = 255;

base::Result<BlockRef> read_ref(const json& value) {
  // The enumerators index the name list passed to `open`, so the two must keep the same order.
  enum { kBid, kIndent, kCollapse };
  auto fields =
      KIV_TRY(json_record::Fields::open(value, {"bid", "indent", "collapse"}, "BlockRef"));
  BlockRef ref;
  ref.bid = KIV_TRY(fields.required_string(kBid));
  if (auto indent = KIV_TRY(fields.optional_unsigned(kIndent, kByteMax))) {
    ref.indent = static_cast<uint8_t>(*indent);
  }
  ref.collapse = KIV_TRY(fields.optional_bool(kCollapse));
  return ref;
}

base::Result<BodyModel> read_body(const json& value) {
  enum { kVer, kBody };
  auto fields = KIV_TRY(json_record::Fields::open(value, {"ver", "body"}, "BodyModel"));
  BodyModel model;
  // Unlike the optional members of a block reference, a null `ver` is refused.
  if (const json* ver = fields.get(kVer)) {
    auto number = json_record::as_unsigned(*ver, kByteMax);
    if (!number) return fields.invalid_type(kVer, "an integer from 0 to 255");
    model.ver = static_cast<uint8_t>(*number);
  }
  const json* body = fields.get(kBody);
  if (!body) return base::Error("missing field `body`");
  if (!body->is_array()) return fields.invalid_type(kBody, "a sequence");
  model.body.reserve(body->size());
  for (const json& item : *body) model.body.push_back(KIV_TRY(read_ref(item)));
  return model;
}

// The block id of a version key: the part before "@" when the key has exactly one.
std::string_view ref_block_id(std::string_view bid) {
  // "b1@17" gives "b1"; "b1" and "b1@17@2" both give "".
  size_t at = bid.find('@');
  if (at == std::string_view::npos || bid.find('@', at + 1) != std::string_view::npos) return {};
  return bid.substr(0, at);
}

}  // namespace

base::Result<BodyModel> BodyModel::try_from(const json& value) {
  auto model = read_body(value);
  if (!model.ok()) return base::Error("deserialize BodyModel failed").caused_by(model.error());
  return model;
}

std::vector<std::string> BodyModel::block_ids() const {
  std::vector<std::string> ids;
  ids.reserve(body.size());
  for (const BlockRef& ref : body) ids.push_back(ref.bid);
  return ids;
}

uint8_t BodyModel::block_indent(std::string_view block_id) const {
  for (const BlockRef& ref : body) {
    if (ref_block_id(ref.bid) == block_id) return ref.indent.value_or(0);
  }
  return 0;
}

// Changing or destroying `body` can leave the returned keys dangling. An id without an entry is
// absent from the map, where `block_indent` would answer 0.
std::unordered_map<std::string_view, uint8_t> BodyModel::block_indents() const {
  std::unordered_map<std::string_view, uint8_t> indents;
  indents.reserve(body.size());
  // emplace keeps the first entry of an id, as block_indent does.
  for (const BlockRef& ref : body) indents.emplace(ref_block_id(ref.bid), ref.indent.value_or(0));
  return indents;
}

}  // namespace roro_vor::note::doc
