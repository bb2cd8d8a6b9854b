/*
 * Checks the value model from outside: which kind a number gets, what the parser accepts, how
 * values print, and when a handle copies. Several tests compare JSON or debug text instead of
 * trees, which checks member order and number format as well. Where a parsed result is
 * dereferenced, `ASSERT_TRUE` comes first, because the test must stop there if parsing failed.
 */
#include "template-engine/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vellet {
namespace {

TEST(ValueTest, IntegersAndFloatsAreDifferentValues) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(1), Value(std::uint64_t{1}));
  EXPECT_EQ(Value(-1).kind(), Value::Kind::Signed);
  EXPECT_EQ(Value(0).kind(), Value::Kind::Unsigned);
  // The sign decides the kind, not the C++ type: a signed 5 is stored as Unsigned.
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Value::Kind::Unsigned);
}

TEST(ValueTest, NonFiniteFloatsBecomeNull) {
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(ValueTest, ParseJsonKeepsNumberKinds) {
  // 1e2 is a whole number but written with an exponent, so it is a Float; "big" is 2^64 - 1, the
  // largest value Unsigned can hold.
  auto v = parse_json(R"({"u": 1, "s": -1, "f": 1.0, "e": 1e2, "big": 18446744073709551615})");
  ASSERT_TRUE(v.ok()) << v.error().display();
  const Object& o = *v->as_object();
  EXPECT_EQ(o.at("u").kind(), Value::Kind::Unsigned);
  EXPECT_EQ(o.at("s").kind(), Value::Kind::Signed);
  EXPECT_EQ(o.at("f").kind(), Value::Kind::Float);
  EXPECT_EQ(o.at("e").kind(), Value::Kind::Float);
  EXPECT_EQ(*o.at("big").as_unsigned(), std::numeric_limits<std::uint64_t>::max());
}

TEST(ValueTest, ParseJsonNestsAndKeepsLastDuplicate) {
  // The first "a" is a complete nested array by the time the second arrives, so a whole subtree is
  // replaced, not just a scalar.
  auto v = parse_json(R"([{"a": [1, {"b": null}], "a": true}, "x"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_json_text(*v), R"([{"a":true},"x"])");
}

TEST(ValueTest, ParseJsonRefusesBadInput) {
  // In turn: an object left open, a number beyond the float range, and a second value after the
  // first.
  EXPECT_FALSE(parse_json("{").ok());
  EXPECT_FALSE(parse_json("1e400").ok());
  EXPECT_FALSE(parse_json("[1] 2").ok());
}

TEST(ValueTest, ObjectMembersComeInByteOrder) {
  Object o;
  o["b"] = 1;
  o["a"] = 2;
  o["\xc3\xa9"] = 3;  // a non-ASCII key sorts after every ASCII one
  o["B"] = 4;
  // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(to_json_text(Value(o)), "{\"B\":4,\"a\":2,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(ValueTest, JsonConversionRoundTripsKinds) {
  Value v = from_json(nlohmann::json::parse(R"({"a": [1, -2, 3.5, 2.0, "s", false, null]})"));
  // Equality never crosses kinds, so this would fail if 2.0 came back as the integer 2.
  EXPECT_EQ(from_json(to_json(v)), v);
  EXPECT_EQ(to_json_text(v), R"({"a":[1,-2,3.5,2.0,"s",false,null]})");
}

TEST(ValueTest, NumberJsonTextKeepsFloatFraction) {
  EXPECT_EQ(number_json_text(Value(1.0)), "1.0");
  EXPECT_EQ(number_json_text(Value(2)), "2");
  EXPECT_EQ(number_json_text(Value(-3)), "-3");
}

TEST(ValueTest, DebugForm) {
  auto v = parse_json(R"([null, true, 1, 1.5, "a\"b", {"k": []}])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(
      debug(*v),
      R"(Array [Null, Bool(true), Number(1), Number(1.5), String("a\"b"), Object {"k": Array []}])");
}

TEST(ValueTest, HandlesBorrowOrOwn) {
  Value stored("text");
  ValueHandle ref = ValueHandle::borrowed(stored);
  EXPECT_FALSE(ref.is_owned());
  // Addresses are compared, since equal contents would not show whether the value was copied.
  EXPECT_EQ(&ref.get(), &stored);
  ValueHandle copy = ref;
  EXPECT_EQ(&copy.get(), &stored);
  ValueHandle owned(Value("mine"));
  ValueHandle owned_copy = owned;
  EXPECT_NE(&owned_copy.get(), &owned.get());
  EXPECT_EQ(std::move(owned).into_owned(), Value("mine"));
  // `stored` must still hold its text here: taking an owned value from a reference copies it.
  EXPECT_EQ(std::move(ref).into_owned(), stored);
}

}  // namespace
}  // namespace vellet
