#include "note-app/httpd/serve.hpp"

#include "note-app/configs.hpp"

namespace roro_vor::httpd::serve {

base::Status serve() {
  const auto& config = CONFIG();
  if (!config.ok()) return config.error();
  return {};
}

}  // namespace roro_vor::httpd::serve
