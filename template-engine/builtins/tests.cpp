/*
 * Answers the yes-or-no questions a template asks about a value, such as whether it is odd or
 * contains a text. Arguments are counted first, then the value's presence is checked, then the
 * types, and only then is the question answered; KIV_TRY hands a failure of an earlier step
 * straight back to the caller. The tests share no state, so their order of calls does not matter.
 */
#include "template-engine/builtins/tests.hpp"

#include <fmt/format.h>

#include <cmath>

#include "template-engine/builtins/regex.hpp"

namespace vellet::builtins::testers {

using errors::Error;
using errors::Result;

// Only the upper bound is checked: with max 1, a count of 0 passes and a count of 2 fails. A test
// that needs its argument must look for it itself.
errors::Result<void> number_args_allowed(std::string_view name, std::size_t max,
                                         std::size_t count) {
  // Stands before the general check because a count above a max of 0 satisfies both, and this
  // wording must win.
  if (max == 0 && count > 0) {
    return Error::msg(
        fmt::format("Tester `{}` was called with some args but this test doesn't take args", name));
  }
  if (count > max) {
    return Error::msg(
        fmt::format("Tester `{}` was called with {} args, the max number is {}", name, count, max));
  }
  return {};
}

namespace {

// The count check, then the presence of the value: what every test but `defined` and
// `undefined` does first.
Result<const Value*> checked(std::string_view name, std::size_t max, const Value* value,
                             const std::vector<Value>& args) {
  KIV_TRY(number_args_allowed(name, max, args.size()));
  if (value == nullptr) {
    return Error::msg(fmt::format("Tester `{}` was called on an undefined variable", name));
  }
  // Not null on success, so callers dereference it without a check of their own.
  return value;
}

Error not_a_string(std::string_view name) {
  return Error::msg(fmt::format("Tester `{}` was called on a variable that isn't a string", name));
}

Error parameter_not_a_string(std::string_view name) {
  return Error::msg(
      fmt::format("Tester `{}` was called with a parameter that isn't a string", name));
}

// The text value and the text argument of `starting_with`, `ending_with` and `matching`.
Result<std::pair<std::string_view, std::string_view>> text_and_text_arg(
    std::string_view name, const Value* value, const std::vector<Value>& args) {
  const Value* v = KIV_TRY(checked(name, 1, value, args));
  const std::string* text = v->as_string();
  if (text == nullptr) return not_a_string(name);
  // A missing argument and one of another type both become null here and share one error.
  const std::string* arg = args.empty() ? nullptr : args[0].as_string();
  if (arg == nullptr) return parameter_not_a_string(name);
  // The views point into the strings held by `value` and `args` and are valid only as long as
  // those are.
  return std::pair<std::string_view, std::string_view>(*text, *arg);
}

}  // namespace

Result<bool> defined(const Value* value, const std::vector<Value>& args) {
  KIV_TRY(number_args_allowed("defined", 0, args.size()));
  // Null is an answer here and not a failure, which is why `checked` is not used.
  return value != nullptr;
}

Result<bool> undefined(const Value* value, const std::vector<Value>& args) {
  KIV_TRY(number_args_allowed("undefined", 0, args.size()));
  return value == nullptr;
}

Result<bool> odd(const Value* value, const std::vector<Value>& args) {
  const Value* v = KIV_TRY(checked("odd", 0, value, args));
  if (!v->is_number())
    return Error::msg("Tester `odd` was called on a variable that isn't a number");
  // fmod keeps the sign of the dividend: -3 leaves -1, so the comparison is with 0 and not with 1.
  return std::fmod(v->to_float(), 2.0) != 0.0;
}

Result<bool> even(const Value* value, const std::vector<Value>& args) {
  // Repeats the checks that `odd` makes, so that their errors name `even`.
  const Value* v = KIV_TRY(checked("even", 0, value, args));
  return !KIV_TRY(odd(v, args));
}

Result<bool> string(const Value* value, const std::vector<Value>& args) {
  return KIV_TRY(checked("string", 0, value, args))->is_string();
}

Result<bool> number(const Value* value, const std::vector<Value>& args) {
  return KIV_TRY(checked("number", 0, value, args))->is_number();
}

Result<bool> object(const Value* value, const std::vector<Value>& args) {
  return KIV_TRY(checked("object", 0, value, args))->is_object();
}

Result<bool> iterable(const Value* value, const std::vector<Value>& args) {
  const Value* v = KIV_TRY(checked("iterable", 0, value, args));
  return v->is_array() || v->is_object();
}

Result<bool> divisibleby(const Value* value, const std::vector<Value>& args) {
  const Value* v = KIV_TRY(checked("divisibleby", 1, value, args));
  if (!v->is_number()) {
    return Error::msg("Tester `divisibleby` was called on a variable that isn't a number");
  }
  // The emptiness test must come first, or args[0] would be read from an empty vector.
  if (args.empty() || !args[0].is_number()) {
    return Error::msg("Tester `divisibleby` was called with a parameter that isn't a number");
  }
  // A divisor of 0 leaves NaN, which equals nothing.
  return std::fmod(v->to_float(), args[0].to_float()) == 0.0;
}

Result<bool> starting_with(const Value* value, const std::vector<Value>& args) {
  auto [text, prefix] = KIV_TRY(text_and_text_arg("starting_with", value, args));
  // An empty prefix matches every text.
  return text.starts_with(prefix);
}

Result<bool> ending_with(const Value* value, const std::vector<Value>& args) {
  auto [text, suffix] = KIV_TRY(text_and_text_arg("ending_with", value, args));
  return text.ends_with(suffix);
}

Result<bool> containing(const Value* value, const std::vector<Value>& args) {
  const Value* v = KIV_TRY(checked("containing", 1, value, args));
  // Null for a missing argument as well as for one that isn't a string. The text and object
  // branches need a string; the array branch ignores `key`, since an element of any type may be
  // looked for.
  const std::string* key = args.empty() ? nullptr : args[0].as_string();
  if (const std::string* text = v->as_string()) {
    if (key == nullptr) return parameter_not_a_string("containing");
    return text->find(*key) != std::string::npos;
  }
  if (const Array* a = v->as_array()) {
    if (args.empty()) {
      return Error::msg("Tester `containing` was called on an array without a parameter");
    }
    for (const Value& element : *a) {
      if (element == args[0]) return true;
    }
    return false;
  }
  if (const Object* o = v->as_object()) {
    if (key == nullptr) return parameter_not_a_string("containing");
    // Looks at the keys only: for {"a": "b"}, "a" is contained and "b" is not.
    return o->find(*key) != o->end();
  }
  return Error::msg("Tester `containing` can only be used on string, array or map");
}

Result<bool> matching(const Value* value, const std::vector<Value>& args) {
  auto [text, pattern] = KIV_TRY(text_and_text_arg("matching", value, args));
  auto regex = regex::Regex::user(pattern);
  // A pattern that does not compile fails the test with an error and does not count as "no match".
  if (!regex.ok()) {
    return Error::msg(
        fmt::format("Tester `matching`: Invalid regular expression: {}", regex.error().display()));
  }
  // The search can fail too, even with a valid pattern, so its result is checked separately.
  auto found = (*regex)->search(text);
  if (!found.ok()) {
    return Error::msg(fmt::format("Tester `matching`: {}", found.error().display()));
  }
  return *found;
}

}  // namespace vellet::builtins::testers
