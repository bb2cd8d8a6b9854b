#pragma once
// The layered configuration store: every file of the configuration directory in name
// order, then the KIVORA_* environment variables; tables merge, later sources win.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace roro_vor::env {

// Where the store's values come from; `from_process` reads the real environment.
struct ConfSources {
  // The configuration directory; "" means no files.
  std::string dir;
  // Environment variables as (name, value) pairs.
  std::vector<std::pair<std::string, std::string>> environment;

  static ConfSources from_process();
};

class ConfStore {
 public:
  // Reads every source. Fails with "load config error" and the reason (naming the file,
  // and the line and column where the reader gives them).
  static base::Result<ConfStore> build(const ConfSources& sources);
  explicit ConfStore(nlohmann::json tree) : tree_(std::move(tree)) {}

  // The value at a dotted key path ("app.product_name") as text: text as it is, numbers
  // and booleans in their text form. Missing keys, tables, lists and null fail.
  base::Result<std::string> get_string(std::string_view key_path) const;
  // `get_string`, or `fallback` on any failure.
  std::string get_string_or(std::string_view key_path, std::string_view fallback) const;

  const nlohmann::json& tree() const { return tree_; }

 private:
  nlohmann::json tree_;
};

// Turns a scalar store value into its text form; tables and lists fail.
base::Result<std::string> value_text(const nlohmann::json& value);

}  // namespace roro_vor::env

namespace roro_vor {

// The process-wide store, built on first use from the process's sources. The first
// call's result is kept: a failure stays a failure.
const base::Result<env::ConfStore>& CONF();

}  // namespace roro_vor
