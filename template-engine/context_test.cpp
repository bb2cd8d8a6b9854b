/*
 * Checks how a Context stores, merges and converts values, what text a value renders to, and how
 * dotted keys turn into JSON pointers. The context tests fill a Context and read it back through
 * get or its JSON text, while the output tests pass a value to output_of. The tables keep each
 * input beside its expected text.
 */
#include "template-engine/context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vellet::context {
namespace {

// A failed render is reported here, yet the text written so far is still returned, so the caller's
// comparison runs as well.
std::string output_of(const Value& v) {
  std::string out;
  BufferWriter w(out);
  EXPECT_TRUE(render(v, w).ok());
  return out;
}

struct Site {
  std::string base_url;
  std::string product_name;
};
// The JSON library finds this by argument-dependent lookup, so it has to stay in Site's namespace.
void to_json(nlohmann::json& j, const Site& s) {
  j = {{"product_name", s.product_name}, {"base_url", s.base_url}};
}

TEST(ContextTest, InsertReplacesAndVisitsByName) {
  Context ctx;
  ctx.insert("b", "first");
  ctx.insert("a", Value(1));
  ctx.insert("b", std::string("second"));
  EXPECT_EQ(to_json_text(std::move(ctx).into_json()), R"({"a":1,"b":"second"})");
}

TEST(ContextTest, InsertsRecordsThroughTheirJsonForm) {
  Context ctx;
  ctx.insert("app", Site{"/", "Kivora"});
  EXPECT_EQ(to_json_text(*ctx.get("app")), R"({"base_url":"/","product_name":"Kivora"})");
}

TEST(ContextTest, ExtendKeepsTheOtherContextsValues) {
  Context a;
  a.insert("x", 1);
  a.insert("y", 1);
  Context b;
  b.insert("y", 2);
  // Both contexts hold y and the value from b wins: y goes from 1 to 2 while x keeps 1.
  a.extend(std::move(b));
  EXPECT_EQ(*a.get("x"), Value(1));
  EXPECT_EQ(*a.get("y"), Value(2));
}

TEST(ContextTest, FromValueNeedsAnObject) {
  for (const char* text : {"[1]", "\"s\"", "null"}) {
    auto ctx = Context::from_value(*parse_json(text));
    ASSERT_FALSE(ctx.ok()) << text;
    EXPECT_EQ(ctx.error().display(),
              "Creating a Context from a Value/Serialize requires it being a JSON object");
  }
  auto empty = Context::from_value(Value(Object{}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->entries().empty());
}

TEST(ContextTest, FromSerializeConvertsRecords) {
  auto ctx = Context::from_serialize(Site{"/b", "K"});
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(*ctx->get("base_url"), Value("/b"));
  auto not_object = Context::from_serialize(std::vector<int>{1});
  EXPECT_FALSE(not_object.ok());
}

// Null writes nothing, even inside a list, so [null] and [] give the same text. The floats here
// come out without an exponent: 2^64 shows its shortest round-trip digits, 18446744073709552,
// padded with three zeros.
TEST(ValueOutputTest, WritesEachKindsText) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", ""},
      {"true", "true"},
      {"3", "3"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"3.0", "3"},
      {"2.5", "2.5"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"18446744073709551616.0", "18446744073709552000"},
      {"0.0", "0"},
      {"123.456", "123.456"},
      {"0.1", "0.1"},
      {"-0.5", "-0.5"},
      {"\"a<b\"", "a<b"},
      {"[\"a\", 1, [true, null]]", "[a, 1, [true, ]]"},
      {"[]", "[]"},
      {"[null]", "[]"},
      {"[[]]", "[[]]"},
      {"{\"k\": 1}", "[object]"},
      {"[\"x\", {}]", "[x, [object]]"},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(output_of(*v), c.text) << c.json;
  }
}

// The largest double is about 1.8e308, hence 309 digits; the smallest is written from its shortest
// form, 5e-324, hence the final 5.
TEST(ValueOutputTest, WritesTheLongestFloatsWhole) {
  std::string max = output_of(Value(std::numeric_limits<double>::max()));
  EXPECT_EQ(max.size(), 309u);
  std::string tiny = output_of(Value(std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
}

// Dots inside quotes do not split a key, so a."b.c" has two segments. The empty segment survives
// in a..b but not in a.."b", where a quoted part follows.
TEST(JsonPointerTest, DottedPaths) {
  struct Case {
    const char* key;
    const char* pointer;
  } cases[] = {
      {"a", "/a"},
      {"a.0", "/a/0"},
      {"a.b.c", "/a/b/c"},
      {"items.0.name", "/items/0/name"},
      {"a..b", "/a//b"},
      {"", "/"},
      {"a.\"b.c\"", "/a/b.c"},
      {"a.\"b.c\".d", "/a/b.c/d"},
      {"\"x\"", "/x"},
      {"a..\"b\"", "/a/b"},
      {"a/b.~1", "/a/b/~1"},
  };
  for (const Case& c : cases) EXPECT_EQ(get_json_pointer(c.key), c.pointer) << c.key;
}

}  // namespace
}  // namespace vellet::context
