#pragma once
// The SSH private key that `config_html` may carry (`gitKey`, or the fifth element of
// the array form) never leaves the server: replies show the mask in its place, log
// lines leave it out, and clients that send the settings back whole with the mask (or
// without a key) keep the stored one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace roro_vor::publish::git_key {

// What replies show in place of a stored key.
inline constexpr std::string_view kMask = "[stored key]";

// The key of a `config_html` value: the text member `gitKey` of an object, or the text
// fifth element of a five-element array; none otherwise.
std::optional<std::string> stored_key(const nlohmann::json& config_html);

// Replaces a non-empty key by kMask.
void mask(nlohmann::json& config_html);

// Removes the key: the member is left out of an object, the array element becomes null.
void redact(nlohmann::json& config_html);

// Whether `config_html` asks to keep the stored key: its key is absent, null, empty or
// kMask (for the forms that can carry one).
bool wants_stored_key(const nlohmann::json& config_html);

// Puts `key` into `config_html` where its form carries the key. A value of another
// form is left as it is.
void restore(nlohmann::json& config_html, std::string key);

}  // namespace roro_vor::publish::git_key
