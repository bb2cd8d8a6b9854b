#pragma once
// The per-field errors of a request record that failed its check.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tpls::validate {

// One failed rule of one field.
struct FieldError {
  std::string code;                              // "length", "无效的ID参数", ...
  std::optional<std::string> message;            // only when the rule names one
  std::map<std::string, nlohmann::json> params;  // "min", "max", "value", ...
};

// Written as {"code":...,"message":... or null,"params":{...}}.
void to_json(nlohmann::json& j, const FieldError& e);

// Every failing field of a record, by field name, each with its errors in rule order.
using FieldErrors = std::map<std::string, std::vector<FieldError>>;

}  // namespace tpls::validate
