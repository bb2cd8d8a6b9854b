#include "note-app/publish/git_key.hpp"

namespace roro_vor::publish::git_key {
namespace {

constexpr std::string_view kMember = "gitKey";
// The array form of `config_html`: htmlTpl, pushGit, gitRepos, reposSubDir, gitKey.
constexpr size_t kArrayWidth = 5;
constexpr size_t kArrayIndex = 4;

// The slot of the key in `config_html`, or null for a form without one (the member
// may not exist yet: null then too).
const nlohmann::json* key_slot(const nlohmann::json& config_html) {
  if (config_html.is_object()) {
    auto it = config_html.find(kMember);
    return it == config_html.end() ? nullptr : &*it;
  }
  if (config_html.is_array() && config_html.size() == kArrayWidth) {
    return &config_html[kArrayIndex];
  }
  return nullptr;
}

nlohmann::json* key_slot(nlohmann::json& config_html) {
  return const_cast<nlohmann::json*>(key_slot(std::as_const(config_html)));
}

bool carries_key(const nlohmann::json& config_html) {
  return config_html.is_object() || (config_html.is_array() && config_html.size() == kArrayWidth);
}

}  // namespace

std::optional<std::string> stored_key(const nlohmann::json& config_html) {
  const auto* slot = key_slot(config_html);
  if (slot == nullptr || !slot->is_string()) return std::nullopt;
  return slot->get<std::string>();
}

void mask(nlohmann::json& config_html) {
  auto* slot = key_slot(config_html);
  if (slot != nullptr && slot->is_string() && !slot->get_ref<const std::string&>().empty()) {
    *slot = kMask;
  }
}

void redact(nlohmann::json& config_html) {
  if (config_html.is_object()) {
    config_html.erase(std::string(kMember));
  } else if (auto* slot = key_slot(config_html)) {
    *slot = nullptr;
  }
}

bool wants_stored_key(const nlohmann::json& config_html) {
  if (!carries_key(config_html)) return false;
  const auto* slot = key_slot(config_html);
  if (slot == nullptr || slot->is_null()) return true;
  if (!slot->is_string()) return false;
  const auto& text = slot->get_ref<const std::string&>();
  return text.empty() || text == kMask;
}

void restore(nlohmann::json& config_html, std::string key) {
  if (config_html.is_object()) {
    config_html[std::string(kMember)] = std::move(key);
  } else if (auto* slot = key_slot(config_html)) {
    *slot = std::move(key);
  }
}

}  // namespace roro_vor::publish::git_key
