/*
 * Holds a block node's attributes as a sorted map of JSON values and reads the link record of a
 * note link out of them. Lookups of strings and copies between maps go through find(). For the
 * link record the map is turned back into a JSON object, so that the shared record reader can
 * check it.
 */
#include "note-app/note/block/render/attr.hpp"

#include "note-app/note/json_record.hpp"

namespace roro_vor::note::block::render::attr {

using nlohmann::json;

Attr Attr::from_object(const json& object) {
  Map entries;
  for (const auto& [key, value] : object.items()) entries.emplace(key, value);
  return Attr(std::move(entries));
}

const json* Attr::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string Attr::value_string(std::string_view key) const {
  return value_string_maybe(key).value_or(std::string());
}

std::optional<std::string> Attr::value_string_maybe(std::string_view key) const {
  const json* value = find(key);
  // Other types are not converted: a level stored as the number 2 gives nothing here.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void Attr::copy_from(const Attr& source, std::string_view read_key, std::string_view write_key) {
  // Replaces an entry already under the write key, with the JSON type kept, so a number stays a
  // number.
  if (const json* value = source.find(read_key)) entries_[std::string(write_key)] = *value;
}

json Attr::to_json() const {
  json object = json::object();
  for (const auto& [key, value] : entries_) object[key] = value;
  return object;
}

base::Error attr_model_error(base::Error cause) {
  return base::Error("deserialize block attr model failed").caused_by(cause);
}

base::Result<AttrModel> AttrModel::try_from(const Attr& attrs) {
  // KIV_TRY returns from the lambda and not from try_from, so every read error passes through the
  // wrapping below.
  auto read = [&]() -> base::Result<AttrModel> {
    json object = attrs.to_json();
    auto fields = KIV_TRY(json_record::Fields::open(object, {"itemid", "title"}, "AttrModel"));
    AttrModel model;
    model.itemid = KIV_TRY(fields.required_string(0));
    model.title = KIV_TRY(fields.required_string(1));
    return model;
  };
  auto model = read();
  if (!model.ok()) {
    return base::Error("deserialize kivora item attr model failed")
        .caused_by(attr_model_error(std::move(model).error()));
  }
  return model;
}

}  // namespace roro_vor::note::block::render::attr
