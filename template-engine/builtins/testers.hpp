#pragma once
// The call interface of tests ("x is odd"). Test objects are shared by every render on
// every thread, so `test` must be callable concurrently.

#include <vector>

#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::testers {

class Test {
 public:
  virtual ~Test() = default;
  // `value` is null when the tested variable does not exist; `args` are positional.
  virtual errors::Result<bool> test(const Value* value, const std::vector<Value>& args) const = 0;
};

}  // namespace vellet::builtins::testers
