#pragma once
// The 404 page of page and file handlers as the template service renders it: start-up
// hands `renderer(...)` to the kit (tpls::response::set_not_found_page).

#include <memory>

#include "kit/response.hpp"
#include "tpls/setup.hpp"

namespace tpls::error_page {

// Renders "error/404.html" of the site template set of `conf` with its base context and
// "msg", the page error's display text. When the set is not loaded, or the page does not
// render, the reply is a plain-text 404 that names both the missing thing and the
// template problem. Without settings or a set handle there is no renderer (an empty
// function), and the kit answers its own plain 404.
response::NotFoundPage renderer(std::shared_ptr<const setup::SetupConf> conf);

}  // namespace tpls::error_page
