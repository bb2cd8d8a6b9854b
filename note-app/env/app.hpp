#pragma once
// URL and path helpers over the configuration.

#include <filesystem>
#include <string>
#include <string_view>

namespace roro_vor::env::app {

// The key `base_url` (empty when absent or not text) without its trailing "/"s.
std::string base_url();
// The URL of `path` below the base URL; with `absolute`, prefixed by the `protocol`
// key (default "http:"), "//" and the `host` key (default: the listen address).
std::string resolve_url(std::string_view path, bool absolute);
// The configured document directory.
std::filesystem::path document_dir();

}  // namespace roro_vor::env::app
