#pragma once
// The call interface of template functions. Function objects are shared by every render
// on every thread, so `call` must be callable concurrently.

#include <memory>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::functions {

class Function {
 public:
  virtual ~Function() = default;
  // `args` holds the call's named arguments and every render-context entry whose name
  // starts with "__".
  virtual errors::Result<Value> call(const Arguments& args) const = 0;
  // True when the result must not be escaped.
  virtual bool is_safe() const { return false; }
  // The state the function was built with, for callers that know its type. The engine
  // never asks for it.
  virtual std::shared_ptr<const void> shared_context() const { return nullptr; }
};

}  // namespace vellet::builtins::functions
