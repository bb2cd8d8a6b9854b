#pragma once
// The one table of built-in filters, tests and functions: each entry is a name and the
// maker of its state-less object. A registry registers every entry under its name.

#include <memory>
#include <vector>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/builtins/functions.hpp"
#include "template-engine/builtins/testers.hpp"

namespace vellet::builtins {

template <class Interface>
struct Entry {
  const char* name;
  std::shared_ptr<const Interface> (*make)();
};

// In registration order.
const std::vector<Entry<filters::Filter>>& filter_table();
const std::vector<Entry<testers::Test>>& test_table();
const std::vector<Entry<functions::Function>>& function_table();

// The maker of an entry for a default-constructible built-in type.
template <class Builtin, class Interface>
std::shared_ptr<const Interface> make() {
  return std::make_shared<const Builtin>();
}

}  // namespace vellet::builtins
