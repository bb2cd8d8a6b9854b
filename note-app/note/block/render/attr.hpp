#pragma once
// The attribute map of a block node and the link record of a note-link node.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::note::block::render::attr {

// Keys to JSON values in byte order of the keys; HTML attributes are written in that
// order.
class Attr {
 public:
  using Map = std::map<std::string, nlohmann::json, std::less<>>;

  Attr() = default;
  explicit Attr(Map entries) : entries_(std::move(entries)) {}
  // The members of a JSON object; `object` must be one.
  static Attr from_object(const nlohmann::json& object);

  const Map& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
  // The value under `key`, or nullptr.
  const nlohmann::json* find(std::string_view key) const;
  void insert(std::string key, nlohmann::json value) {
    entries_[std::move(key)] = std::move(value);
  }

  // The string under `key`, or "" for anything else (absent, number, null, ...).
  std::string value_string(std::string_view key) const;
  // The string under `key`, or nothing when absent or not a string.
  std::optional<std::string> value_string_maybe(std::string_view key) const;
  // Copies source[read_key] into this map as write_key when the source holds it.
  void copy_from(const Attr& source, std::string_view read_key, std::string_view write_key);
  // The map as a JSON object, for reading typed records out of it.
  nlohmann::json to_json() const;

  // Appends the attribute text of an HTML tag (see tag.hpp: only safe names and
  // URLs are written).
  void render(std::string& out) const;

  bool operator==(const Attr&) const = default;

 private:
  Map entries_;
};

// "deserialize block attr model failed" over the reader's cause: the error of reading
// a typed record out of an attribute map.
base::Error attr_model_error(base::Error cause);

// The attributes of a `kivora_item` node: a link to another note.
struct AttrModel {
  std::string itemid;
  std::string title;

  // Fails with "deserialize kivora item attr model failed" over the
  // "deserialize block attr model failed" of the reader.
  static base::Result<AttrModel> try_from(const Attr& attrs);
};

}  // namespace roro_vor::note::block::render::attr
