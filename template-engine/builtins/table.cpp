#include "template-engine/builtins/table.hpp"

namespace vellet::builtins {

// Each built-in adds one line to its table: {"name", make<Type, Interface>}.

const std::vector<Entry<filters::Filter>>& filter_table() {
  static const std::vector<Entry<filters::Filter>> table = {};
  return table;
}

const std::vector<Entry<testers::Test>>& test_table() {
  static const std::vector<Entry<testers::Test>> table = {};
  return table;
}

const std::vector<Entry<functions::Function>>& function_table() {
  static const std::vector<Entry<functions::Function>> table = {};
  return table;
}

}  // namespace vellet::builtins
