/*
 * Builds the one process-wide cache on first use, thread-safely.
 */
#include "note-app/note/html_cache.hpp"

namespace roro_vor::note::html_cache {

HtmlCache& HTML_CACHE() {
  static HtmlCache cache(kHtmlCacheBytes);
  return cache;
}

}  // namespace roro_vor::note::html_cache
