/*
 * Builds URLs and the document path from the configuration, reading it anew on each call. A
 * configuration that failed to load is not reported: the fallbacks apply, and the document
 * directory is an empty path.
 */
#include "note-app/env/app.hpp"

#include "note-app/configs.hpp"
#include "note-app/env/conf.hpp"

namespace roro_vor::env::app {
namespace {

std::string conf_text(std::string_view key, std::string_view fallback) {
  const auto& store = CONF();
  return store.ok() ? store->get_string_or(key, fallback) : std::string(fallback);
}

}  // namespace

std::string base_url() {
  std::string base = conf_text("base_url", "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Slashes are cut on both sides of the joint, so exactly one remains: base "/app/" and path "/x"
// give "/app/x", and an empty base gives "/x".
std::string resolve_url(std::string_view path, bool absolute) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  if (absolute) {
    std::string protocol = conf_text("protocol", "http:");
    const auto& store = CONF();
    std::string host;
    if (store.ok() && store->get_string("host").ok()) {
      host = *store->get_string("host");
    } else {
      host = listenin_addr();
    }
    out = protocol + "//" + host;
  }
  out += base_url();
  out += "/";
  out += path;
  return out;
}

std::filesystem::path document_dir() {
  const auto& config = CONFIG();
  return config.ok() ? std::filesystem::path(config->document_dir) : std::filesystem::path();
}

}  // namespace roro_vor::env::app
