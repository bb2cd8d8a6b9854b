#pragma once
// The call interface of filters. Filter objects are shared by every render on every
// thread, so `filter` must be callable concurrently.

#include <string>

#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins {

// Named arguments of a filter or function call, evaluated.
using Arguments = Object;

}  // namespace vellet::builtins

namespace vellet::builtins::filters {

class Filter {
 public:
  virtual ~Filter() = default;
  virtual errors::Result<Value> filter(const Value& value, const Arguments& args) const = 0;
  // True when the output must not be escaped.
  virtual bool is_safe() const { return false; }
};

}  // namespace vellet::builtins::filters
