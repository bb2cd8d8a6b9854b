// Runs every whole-render case of testdata/render/*.cases, each into a string and
// through a file, which must give the same result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "template-engine/testing/render_case.hpp"

namespace vellet::testing {
namespace {

using builtins::Arguments;
using errors::Error;
using errors::Result;

// Stand-ins with names of their own, so cases can call filters, tests and functions of
// every kind (safe or not, failing or not) whatever built-ins the registry has.

class AsciiUpper final : public builtins::filters::Filter {
 public:
  // A value of another type shows as a null from as_string and becomes an error here, so calling
  // this on a number fails instead of passing the number through.
  Result<Value> filter(const Value& value, const Arguments&) const override {
    const std::string* s = value.as_string();
    if (s == nullptr) return Error::msg("t_upper takes a string");
    std::string out = *s;
    // toupper needs an argument that fits an unsigned char, so a byte of a multi-byte character,
    // negative where char is signed, must be cast before the call.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Value(out);
  }
};

// Returns its input; marked safe.
class SafeIdentity final : public builtins::filters::Filter {
 public:
  Result<Value> filter(const Value& value, const Arguments&) const override { return value; }
  bool is_safe() const override { return true; }
};

// Appends its "suffix" argument to a string.
class Suffix final : public builtins::filters::Filter {
 public:
  Result<Value> filter(const Value& value, const Arguments& args) const override {
    auto it = args.find("suffix");
    // The check against end() comes first because it->second may not be read without an entry. A
    // missing suffix, a suffix of another type and an input of another type share one error.
    if (it == args.end() || !it->second.is_string() || !value.is_string()) {
      return Error::msg("t_suffix takes a string and a string `suffix`");
    }
    return Value(*value.as_string() + *it->second.as_string());
  }
};

class FailingFilter final : public builtins::filters::Filter {
 public:
  Result<Value> filter(const Value&, const Arguments&) const override {
    return Error::msg("the filter failed");
  }
};

// Its arguments as an object, so cases can see what a function receives.
class EchoFunction final : public builtins::functions::Function {
 public:
  Result<Value> call(const Arguments& args) const override { return Value(args); }
};

// Its "value" argument; safe or not.
class ValueFunction final : public builtins::functions::Function {
 public:
  explicit ValueFunction(bool safe) : safe_(safe) {}
  Result<Value> call(const Arguments& args) const override {
    auto it = args.find("value");
    // A missing argument gives a default Value, not an error.
    return it == args.end() ? Value() : it->second;
  }
  bool is_safe() const override { return safe_; }

 private:
  bool safe_;
};

class FailingFunction final : public builtins::functions::Function {
 public:
  Result<Value> call(const Arguments&) const override { return Error::msg("the function failed"); }
};

// "x is t_present": whether the variable exists; "x is t_equal(y)": equality.
class PresentTest final : public builtins::testers::Test {
 public:
  Result<bool> test(const Value* value, const std::vector<Value>&) const override {
    // A null pointer stands for a variable that does not exist; one that exists passes whatever it
    // holds.
    return value != nullptr;
  }
};
class EqualTest final : public builtins::testers::Test {
 public:
  Result<bool> test(const Value* value, const std::vector<Value>& args) const override {
    if (args.size() != 1) return Error::msg("t_equal takes one argument");
    // The null check guards the dereference and makes a missing variable unequal to everything,
    // without an error.
    return value != nullptr && *value == args[0];
  }
};

// Filters, functions and tests are kept apart, so t_fail can name both a filter and a function.
// ValueFunction is registered twice, and only its safe flag tells t_value from t_html.
void add_stand_ins(Vellet& registry) {
  registry.filters["t_upper"] = std::make_shared<AsciiUpper>();
  registry.filters["t_safe"] = std::make_shared<SafeIdentity>();
  registry.filters["t_suffix"] = std::make_shared<Suffix>();
  registry.filters["t_fail"] = std::make_shared<FailingFilter>();
  registry.register_function("t_echo", std::make_shared<EchoFunction>());
  registry.register_function("t_value", std::make_shared<ValueFunction>(false));
  registry.register_function("t_html", std::make_shared<ValueFunction>(true));
  registry.register_function("t_fail", std::make_shared<FailingFunction>());
  registry.tests["t_present"] = std::make_shared<PresentTest>();
  registry.tests["t_equal"] = std::make_shared<EqualTest>();
}

struct NamedCase {
  std::string file;
  RenderCase c;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// NamedCase; failures then show the file and case instead of raw bytes.
void PrintTo(const NamedCase& n, std::ostream* os) { *os << n.file << ": " << n.c.name; }

std::vector<NamedCase> all_cases() {
  std::vector<NamedCase> out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VELLET_TESTDATA_DIR) + "/render")) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting keeps the order of the cases the same
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto cases = read_cases(file.string());
    if (!cases.ok()) {
      // A file that cannot be read counts as a failure but does not stop the loop, so the cases of
      // the other files are still collected.
      ADD_FAILURE() << file << ": " << cases.error().display();
      continue;
    }
    for (RenderCase& c : *cases) out.push_back(NamedCase{file.stem().string(), std::move(c)});
  }
  return out;
}

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique: case
// "else-branch" of file "loops" becomes "loops_else_branch", so a second case called "else branch"
// in that file would clash with it.
std::string test_name(const ::testing::TestParamInfo<NamedCase>& info) {
  std::string name = info.param.file + "_" + info.param.c.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class RenderCaseTest : public ::testing::TestWithParam<NamedCase> {};

TEST_P(RenderCaseTest, GivesTheExpectedOutputOrErrorChain) {
  const RenderCase& c = GetParam().c;
  // The error flag is part of the outcome, so an error whose text happens to match the expected
  // output does not pass.
  Outcome want{c.expects_error, c.expected};
  EXPECT_EQ(run_case(c, add_stand_ins, false), want) << "rendered into a string";
  EXPECT_EQ(run_case(c, add_stand_ins, true), want) << "rendered into a file";
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderCaseTest, ::testing::ValuesIn(all_cases()), test_name);

}  // namespace
}  // namespace vellet::testing
