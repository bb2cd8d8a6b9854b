#pragma once
// The product values that page templates receive under "app".

#include <string>

#include <nlohmann/json.hpp>

namespace roro_vor::env::tpl {

struct AppTplContext {
  std::string base_url;  // as written, trailing "/" kept
  std::string product_name;
  std::string product_url;
  std::string complain_text;
  std::string complain_url;
};

void to_json(nlohmann::json& j, const AppTplContext& ctx);

}  // namespace roro_vor::env::tpl

namespace roro_vor {

// Built on first use from CONF.
const env::tpl::AppTplContext& APP_TPL_CTX();

}  // namespace roro_vor
