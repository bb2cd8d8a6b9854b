#pragma once
// Built-ins written as plain functions, wrapped in the call interfaces so that the
// built-in table can register them: a filter, a test or a function that keeps no state
// and answers `is_safe` false.

#include <vector>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/builtins/functions.hpp"
#include "template-engine/builtins/testers.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins {

using FilterFn = errors::Result<Value> (*)(const Value& value, const Arguments& args);
using TestFn = errors::Result<bool> (*)(const Value* value, const std::vector<Value>& args);
using FunctionFn = errors::Result<Value> (*)(const Arguments& args);

template <FilterFn F>
class FilterOf final : public filters::Filter {
 public:
  errors::Result<Value> filter(const Value& value, const Arguments& args) const override {
    return F(value, args);
  }
};

template <TestFn F>
class TestOf final : public testers::Test {
 public:
  errors::Result<bool> test(const Value* value, const std::vector<Value>& args) const override {
    return F(value, args);
  }
};

template <FunctionFn F>
class FunctionOf final : public functions::Function {
 public:
  errors::Result<Value> call(const Arguments& args) const override { return F(args); }
};

}  // namespace vellet::builtins
