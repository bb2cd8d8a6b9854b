/*
 * Fixes the exact texts of the engine's errors and the rules for what goes into the source and
 * what into the kind. Errors are built through the factories, or directly from a kind where there
 * is no factory, and then read back through display, debug, kind and source. The texts are
 * compared whole, so a change of wording in the error code has to be made here too.
 */
#include "template-engine/errors.hpp"

#include <gtest/gtest.h>

namespace vellet::errors {
namespace {

TEST(EngineErrorTest, DisplayTextOfEachKind) {
  struct Case {
    Error error;
    std::string display;
  };
  // The list initialiser copies its elements into the vector, so rows with a source, such as the
  // call errors, pass through the cloning copy constructor before they are compared.
  std::vector<Case> cases = {
      {Error::msg("x"), "x"},
      {Error::template_not_found("a.html"), "Template 'a.html' not found"},
      {Error::circular_extend("a", {"a", "b", "a"}),
       "Circular extend detected for template 'a'. Inheritance chain: `[\"a\", \"b\", \"a\"]`"},
      {Error::missing_parent("child", "base"),
       "Template 'child' is inheriting from 'base', which doesn't exist or isn't loaded."},
      {Error(kind::FilterNotFound{"up"}), "Filter 'up' not found"},
      {Error(kind::TestNotFound{"odd"}), "Test 'odd' not found"},
      {Error(kind::InvalidMacroDefinition{"m"}), "Invalid macro definition: `m`"},
      {Error(kind::FunctionNotFound{"f"}), "Function 'f' not found"},
      {Error::call_function("f", Error::msg("inner")), "Function call 'f' failed"},
      {Error::call_filter("upper", Error::msg("inner")), "Filter call 'upper' failed"},
      {Error::call_test("odd", Error::msg("inner")), "Test call 'odd' failed"},
      {Error::io_error(IoError(std::make_error_code(std::errc::broken_pipe))),
       "Io error while writing rendered value to output: BrokenPipe"},
      {Error::utf8_conversion_error(Utf8Error(3), "page.html"),
       "UTF-8 conversion error occured while rendering template: page.html"},
      {Error::json(JsonError(302, "type must be string")), "type must be string"},
      {Error(kind::Nonexhaustive{}), "Nonexhaustive"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(EngineErrorTest, ChainKeepsTheSourceOutOfTheDisplay) {
  Error inner = Error::chain("middle", Error::msg("root"));
  // inner is passed as an lvalue, so chain takes a copy and moves that into the new error. The
  // result has three levels: Failed, middle, root.
  Error e = Error::chain("Failed", inner);
  EXPECT_EQ(e.display(), "Failed");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "middle");
  ASSERT_NE(e.source()->source(), nullptr);
  EXPECT_EQ(e.source()->source()->display(), "root");
  EXPECT_EQ(e.source()->source()->source(), nullptr);
  EXPECT_EQ(Error::msg("x").source(), nullptr);
}

TEST(EngineErrorTest, CallErrorsKeepTheReasonOnlyInTheSource) {
  Error e = Error::call_filter("upper", Error::msg("bad value"));
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "bad value");
}

TEST(EngineErrorTest, IoErrorKeepsTheCategoryAndTheIoErrorAsSource) {
  // Relies on the implicit conversion from IoError. The word open is kept in the source; the kind
  // holds only the category.
  Error e = IoError(std::make_error_code(std::errc::no_such_file_or_directory), "open");
  ASSERT_TRUE(std::holds_alternative<kind::Io>(e.kind()));
  EXPECT_EQ(std::get<kind::Io>(e.kind()).kind, IoKind::NotFound);
  // The cast shows that the source still has its concrete type, so callers can get at the original
  // code.
  ASSERT_NE(dynamic_cast<const IoError*>(e.source()), nullptr);
}

// The JSON error is stored in the kind, so a caller walking the chain stops at once.
TEST(EngineErrorTest, JsonErrorReportsNoSource) {
  EXPECT_EQ(Error::json(JsonError(1, "bad")).source(), nullptr);
}

TEST(EngineErrorTest, MsgOfAnErrorTakesOnlyItsDisplayText) {
  // display_text picks its SourceError branch and returns a plain string, so the name odd survives
  // but the inner error is dropped.
  Error e = Error::msg(Error::call_test("odd", Error::msg("inner")));
  EXPECT_EQ(e.display(), "Test call 'odd' failed");
  EXPECT_EQ(e.source(), nullptr);
}

// The raw strings show the output as printed: the quotes within the message keep their
// backslashes, and a nested error stands in full inside Some(...).
TEST(EngineErrorTest, DebugText) {
  EXPECT_EQ(Error::msg("say \"x\"").debug(), R"(Error { kind: Msg("say \"x\""), source: None })");
  EXPECT_EQ(Error::chain("a", Error::msg("b")).debug(),
            R"(Error { kind: Msg("a"), source: Some(Error { kind: Msg("b"), source: None }) })");
  EXPECT_EQ(
      Error::circular_extend("a", {"a"}).debug(),
      R"(Error { kind: CircularExtend { tpl: "a", inheritance_chain: ["a"] }, source: None })");
  EXPECT_EQ(Error(kind::Nonexhaustive{}).debug(), "Error { kind: __Nonexhaustive, source: None }");
}

TEST(EngineErrorTest, CopiesShareNoSource) {
  Error original = Error::chain("a", Error::msg("b"));
  Error copy = original;
  ASSERT_NE(copy.source(), nullptr);
  // Different addresses with equal text prove a deep copy; a shared source would be destroyed
  // twice.
  EXPECT_NE(copy.source(), original.source());
  EXPECT_EQ(copy.source()->display(), "b");
}

}  // namespace
}  // namespace vellet::errors
