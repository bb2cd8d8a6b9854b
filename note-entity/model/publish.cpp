/*
 * Converts the publication state to and from its JSON text, through functions that nlohmann::json
 * finds by argument-dependent lookup.
 */
#include "note-entity/model/publish.hpp"

#include <fmt/format.h>

namespace zeva_dizadu::model::publish {

void to_json(nlohmann::json& j, PublishState state) {
  j = state == PublishState::Read ? "read" : "private";
}

void from_json(const nlohmann::json& j, PublishState& state) {
  // Checked before get_ref, which would throw its own, less specific error for a value that is not
  // a string.
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(
        302, fmt::format("publish state must be a string, but is {}", j.type_name()), &j);
  }
  const auto& text = j.get_ref<const std::string&>();
  if (text == "private") {
    state = PublishState::Private;
  } else if (text == "read") {
    state = PublishState::Read;
  } else {
    throw nlohmann::json::other_error::create(
        501, fmt::format("unknown publish state \"{}\", expected \"private\" or \"read\"", text),
        &j);
  }
}

}  // namespace zeva_dizadu::model::publish
