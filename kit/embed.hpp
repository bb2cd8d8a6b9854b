#pragma once
// Files of a compiled-in set served as HTTP replies.
// (Part of the HTTP kit, in the system's namespace `tpls::embed`: see response.hpp.)

#include <optional>
#include <string_view>

#include "base/embed.hpp"
#include "web/http.hpp"

namespace tpls::embed {

// The reply for `path` in `set`, never a failure: leading "/"s are removed and
// "index.html" appended to an empty path or one ending in "/"; a file found is 200 with
// the Content-Type of its extension and its bytes (a view, not a copy; no caching
// headers); a miss is `embed_contents(set, *fallback)` when a fallback is given, else
// 404 "path not found: " and the name.
web::Response embed_contents(const base::embed::Embed& set, std::string_view path,
                             std::optional<std::string_view> fallback = std::nullopt);

}  // namespace tpls::embed
