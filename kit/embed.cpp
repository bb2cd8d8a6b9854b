/*
 * Maps a request path to a name in an embedded set and builds the reply from what the lookup
 * finds.
 */
#include "kit/embed.hpp"

#include <string>

#include "web/mime.hpp"

namespace tpls::embed {

web::Response embed_contents(const base::embed::Embed& set, std::string_view path,
                             std::optional<std::string_view> fallback) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name(path);
  if (name.empty() || name.back() == '/') name += "index.html";
  auto file = set.get(name);
  if (!file) {
    // No fallback is passed on, so the recursion ends after one step and a missing fallback names
    // itself in the 404.
    if (fallback) return embed_contents(set, *fallback);
    return web::make_reply(404, web::kTextPlainUtf8, "path not found: " + name);
  }
  // The table's types are all valid header values, so the reply always assembles.
  web::Response res(200);
  res.headers().add("Content-Type", std::string(web::mime::from_path(name)));
  // The reply outlives `file`, so owned bytes are copied; a static body needs the set's bytes to
  // outlive the reply.
  if (file->owned) {
    res.set_body(std::string(file->data));
  } else {
    res.set_static_body(file->data);
  }
  return res;
}

}  // namespace tpls::embed
