/*
 * Pins how the document readers treat numbers, names, escapes, line limits, aliases, nesting and
 * size. Tables of cases are mostly run through `read`, which picks the reader by extension as a
 * caller would; `outcome_of_x` then reduces a result to one string, so that values and errors
 * share a table. Tests that need the whole tree or the exact message call a reader directly. The
 * nesting test builds its documents from a depth, so one loop can probe the limit in many
 * syntaxes.
 */
#include "formats/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using formats::Tree;

base::Result<Tree> read(std::string_view format, std::string_view text) {
  formats::Reader reader = formats::reader_for_extension(format);
  // An unknown format becomes an ordinary error, so a misspelt name in a table fails its case
  // rather than calling a null pointer.
  if (reader == nullptr) return base::Error("no reader for " + std::string(format));
  return reader(text);
}

// A value as a test expects it: floats keep their kind ("0.0", "-0.0") and the values
// JSON cannot write get names of their own.
std::string show(const Tree& v) {
  if (v.is_number_float()) {
    // `dump()` would write null for NaN and the infinities, which would hide them behind a real
    // null.
    double d = v.get<double>();
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  }
  return v.dump();
}

// What a reader gave: the shown value of member "x", or "error: " and the error.
std::string outcome_of_x(std::string_view format, std::string_view text) {
  auto tree = read(format, text);
  if (!tree.ok()) return "error: " + tree.error().one_line();
  if (!tree->is_object() || !tree->contains("x")) return "no x in " + tree->dump();
  // The member is known to exist by now; on a tree that is not const, `[]` would add a missing one
  // as null.
  return show((*tree)["x"]);
}

struct Case {
  const char* format;
  std::string text;
  const char* expected;  // a shown value, or the start of "error: ..."
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string got = outcome_of_x(c.format, c.text);
    std::string expected = c.expected;
    // The seven characters of "error: " are cut off and the rest may stand anywhere in the
    // message. A bare "error: " leaves nothing to look for, so it accepts any failure.
    if (expected.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with("error: ") && got.find(expected.substr(7)) != std::string::npos)
          << c.format << " " << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, expected) << c.format << " " << c.text;
    }
  }
}

// The same literal may differ by format: 99999999999999999999 becomes the float 1e+20 in JSON,
// YAML, RON and JSON5 but is an error in TOML, and ini keeps 1e400 as text, as YAML does when it
// is quoted. Too small is not out of range: 1e-400 reads as 0.0. Positions differ too: YAML
// reports where the number starts, column 4 in "x: 1e400", while RON reports the place just after
// it, column 10 in "(x: 1e400)".
TEST(FormatsTest, NumbersOutOfRangeAreErrorsOrDefinedValues) {
  expect_cases({
      {"json", R"({"x": 1e400})", "error: number out of range"},
      {"json", R"({"x": -1e400})", "error: number out of range"},
      {"json", R"({"x": 1e-400})", "0.0"},
      {"json", R"({"x": 99999999999999999999})", "1e+20"},
      {"json", R"({"x": -0})", "0"},
      {"json", R"({"x": -0.0})", "-0.0"},
      {"json", R"({"x": NaN})", "error: "},
      {"toml", "x = 1e400", "error: "},
      {"toml", "x = 99999999999999999999", "error: "},
      {"toml", "x = 0xffffffffffffffffff", "error: "},
      {"toml", "x = -0", "0"},
      {"toml", "x = -0.0", "-0.0"},
      {"toml", "x = nan", "nan"},
      {"toml", "x = -inf", "-inf"},
      {"yaml", "x: 1e400", "error: number out of range at line 1 column 4"},
      {"yaml", "x: -1e400", "error: number out of range"},
      {"yaml", "x: 1" + std::string(400, '0'), "error: number out of range"},
      {"yaml", "x: 0xffffffffffffffffff", "error: number out of range"},
      {"yaml", "x: 0o7777777777777777777777777", "error: number out of range"},
      {"yaml", "x: 99999999999999999999", "1e+20"},
      {"yaml", "x: 1e-400", "0.0"},
      {"yaml", "x: -0", "0"},
      {"yaml", "x: -0.0", "-0.0"},
      {"yaml", "x: .nan", "nan"},
      {"yaml", "x: -.inf", "-inf"},
      {"yaml", "x: '1e400'", "\"1e400\""},
      {"ini", "x = 1e400", "\"1e400\""},
      {"ron", "(x: 1e400)", "error: number out of range at line 1 column 10"},
      {"ron", "(x: -1e400)", "error: number out of range"},
      {"ron", "(x: 0xffffffffffffffffff)", "error: number out of range"},
      {"ron", "(x: 0b11111111111111111111111111111111111111111111111111111111111111111)",
       "error: number out of range"},
      {"ron", "(x: 0x7fffffffffffffff)", "9223372036854775807"},
      {"ron", "(x: 99999999999999999999)", "1e+20"},
      {"ron", "(x: 1e-400)", "0.0"},
      {"ron", "(x: -0)", "0"},
      {"ron", "(x: -0.0)", "-0.0"},
      {"ron", "(x: NaN)", "nan"},
      {"ron", "(x: -inf)", "-inf"},
      {"json5", "{x: 1e400}", "error: number out of range"},
      {"json5", "{x: 0x1ffffffffffffffff}", "error: number out of range"},
      {"json5", "{x: -0x10}", "-16"},
      {"json5", "{x: 99999999999999999999}", "1e+20"},
      {"json5", "{x: -0}", "0"},
      {"json5", "{x: -0.0}", "-0.0"},
      {"json5", "{x: -Infinity}", "-inf"},
      {"json5", "{x: +NaN}", "nan"},
  });
}

TEST(FormatsTest, JsonRefusesNulInsteadOfStoppingThere) {
  using namespace std::string_literals;
  // The `s` suffix keeps the length of the literal; made from a plain `const char*`, the string
  // would end at the NUL and the junk after it would never reach the reader.
  for (std::string text : {"{\"x\": 1}\0{junk"s, "[1,\0 2]"s}) {
    auto tree = formats::read_json(text);
    // What is streamed into an assertion is evaluated only when it fails, so `dump()` runs only if
    // there is a tree.
    ASSERT_FALSE(tree.ok()) << tree->dump();
    EXPECT_TRUE(tree.error().one_line().starts_with("unexpected NUL character at line "))
        << tree.error().one_line();
  }
  auto tree = formats::read_json("{\"x\":\n 1\0}"s);
  // On the second line the blank is column 1, the digit column 2 and the NUL column 3.
  EXPECT_EQ(tree.error().one_line(), "unexpected NUL character at line 2 column 3");
}

// toml++ 3.3 reaches an "unreachable" branch of its Unicode white-space table for some
// code points (U+00A1 to U+0499, U+2CEE to U+30E7, U+FBD6 to U+FEFE); the packaged
// build answers "no white space" there, which is right. These documents pin that.
TEST(FormatsTest, TomlTakesCodePointsItsWhiteSpaceTableMishandles) {
  for (std::string ch : {"\u00e9", "\u03d7", "\u2cee", "\u3001", "\ufbd6", "\ufefe"}) {
    // A backslash at the end of a line drops the line break and the white space after it. The
    // character must survive that trimming, so the result is "a ", the character and "b"; had it
    // counted as white space, it would be gone.
    auto kept = formats::read_toml("x = \"\"\"a \\\n  " + ch + "b\"\"\"\ny = '" + ch + "'\n");
    ASSERT_TRUE(kept.ok()) << kept.error().one_line();
    EXPECT_EQ((*kept)["x"], "a " + ch + "b");
    EXPECT_EQ((*kept)["y"], ch);
    // Between tokens the character must not pass for white space either, so these are refused
    // wherever it stands: before a value, after one, inside an array or before a key.
    for (std::string refused :
         {"x =" + ch + "1", "x = 1" + ch, "x = [1," + ch + "2]", ch + "x = 1"}) {
      EXPECT_FALSE(formats::read_toml(refused).ok()) << refused;
    }
  }
}

// Only a zero followed by another digit is refused, so 0, 0.5, 0e3 and 0x0F still read. The column
// is that of the number: in "{x: 01}" the zero is the fifth character. RON takes 007 as 7.
TEST(FormatsTest, Json5RefusesLeadingZerosOnly) {
  expect_cases({
      {"json5", "{x: 01}", "error: leading zeros are not allowed at line 1 column 5"},
      {"json5", "{x: -01}", "error: leading zeros are not allowed"},
      {"json5", "{x: 00}", "error: leading zeros are not allowed"},
      {"json5", "{x: 00.5}", "error: leading zeros are not allowed"},
      {"json5", "{x: 0o7}", "error: "},
      {"json5", "{x: 0b1}", "error: "},
      {"json5", "{x: 0}", "0"},
      {"json5", "{x: 10}", "10"},
      {"json5", "{x: 0.5}", "0.5"},
      {"json5", "{x: .5}", "0.5"},
      {"json5", "{x: 5.}", "5.0"},
      {"json5", "{x: 0e3}", "0.0"},
      {"json5", "{x: 0x0F}", "15"},
      {"ron", "(x: 007)", "7"},
  });
}

TEST(FormatsTest, Json5BlanksAreEcmaScriptWhiteSpace) {
  auto tree = formats::read_json5("\uFEFF{\va:\f1,\u00A0b:\u20282\u2029,\u3000c: 3}\u2003");
  ASSERT_TRUE(tree.ok()) << tree.error().one_line();
  EXPECT_EQ(*tree, Tree::parse(R"({"a": 1, "b": 2, "c": 3})"));
  // Other characters outside ASCII are no blanks, and neither are these in RON.
  EXPECT_FALSE(formats::read_json5("{a: 1}\u200B").ok());  // ZERO WIDTH SPACE is Cf
  EXPECT_FALSE(formats::read_ron("\u00A0(a: 1)").ok());
}

TEST(FormatsTest, Json5MemberNamesAreUnicodeIdentifiers) {
  expect_cases({
      {"json5", "{x: 1, café: 2}", "1"},
      {"json5", "{\\u0078: 1}", "1"},
      {"json5", "{x\\u0041: 1, x: 2}", "2"},
  });
  struct NameCase {
    const char* text;
    const char* name;  // the one member's name, or nullptr when refused
  } names[] = {
      {"{café: 1}", "café"},
      {"{日本語: 1}", "日本語"},
      {"{ñ_1$: 1}", "ñ_1$"},
      {"{$: 1}", "$"},
      {"{_x: 1}", "_x"},
      {"{a\u0301: 1}", "a\u0301"},        // a combining mark continues a name
      {"{a\u200Cb: 1}", "a\u200Cb"},      // ZWNJ continues a name
      {"{\U0001D465: 1}", "\U0001D465"},  // a letter outside the BMP
      {"{\\u0061b: 1}", "ab"},
      {"{a\\u0031: 1}", "a1"},
      {"{\\uD835\\uDC65: 1}", "\U0001D465"},
      {"{\\u00e9t\\u00E9: 1}", "été"},
      {"{1a: 1}", nullptr},
      {"{\\u0031: 1}", nullptr},  // a digit may not start a name, escaped or not
      {"{a-b: 1}", nullptr},
      {"{a\\u002Db: 1}", nullptr},
      {"{\\u{61}: 1}", nullptr},
      {"{\\x61: 1}", nullptr},
      {"{\U0001F600: 1}", nullptr},  // an emoji is no letter
      {"{\u0301a: 1}", nullptr},     // nor may a mark start a name
  };
  for (const auto& c : names) {
    auto tree = formats::read_json5(c.text);
    if (c.name == nullptr) {
      EXPECT_FALSE(tree.ok()) << c.text << " gave " << tree->dump();
      continue;
    }
    ASSERT_TRUE(tree.ok()) << c.text << ": " << tree.error().one_line();
    // Checked first because `begin()` of an empty object has no key to ask for.
    ASSERT_EQ(tree->size(), 1u) << c.text;
    EXPECT_EQ(tree->begin().key(), c.name) << c.text;
  }
}

TEST(FormatsTest, UnicodeEscapesPastTheLastCodePointAreRefused) {
  expect_cases({
      {"ron", R"((x: "\u{41}"))", "\"A\""},
      {"ron", R"((x: "\u{10FFFF}"))", "\"\xF4\x8F\xBF\xBF\""},
      {"ron", R"((x: "\u{1F600}"))", "\"\xF0\x9F\x98\x80\""},
      {"ron", R"((x: "\u{110000}"))", "error: invalid code point"},
      {"ron", R"((x: "\u{100000041}"))", "error: invalid escape sequence"},
      {"ron", R"((x: "\u{0000041}"))", "error: invalid escape sequence"},
      {"ron", R"((x: "\u{}"))", "error: invalid escape sequence"},
      {"ron", R"((x: "\u{D800}"))", "error: invalid code point"},
      {"ron", R"((x: "\u{41"))", "error: "},
      {"json5", R"({x: "\u0041"})", "\"A\""},
      {"json5", R"({x: "\uD83D\uDE00"})", "\"\xF0\x9F\x98\x80\""},
      {"json5", R"({x: "\uDE00"})", "error: invalid code point"},
      {"json5", R"({x: "\u{41}"})", "error: invalid escape sequence"},
      {"json5", R"({x: "\u00"})", "error: invalid escape sequence"},
  });
}

TEST(FormatsTest, IniIndentedLinesAreOrdinaryKeys) {
  // Keys ahead of the first section header go to the top level, and a section becomes an object of
  // its own. If indentation meant continuation, `app_secret` would be joined to the value of
  // `listen`, and `[second]` to that of `product_url`.
  auto tree = formats::read_ini(
      "; a comment\n"
      "listen = 127.0.0.1:9080\n"
      "\tapp_secret = s1\n"
      "  # an indented comment\n"
      "log = info ; an inline comment\n"
      "[app]\n"
      "  product_name = Kivora\n"
      "\tproduct_url = https://example.org\n"
      "  [second]\n"
      "    key = value\n");
  ASSERT_TRUE(tree.ok()) << tree.error().one_line();
  EXPECT_EQ(*tree, Tree::parse(R"({
    "listen": "127.0.0.1:9080", "app_secret": "s1", "log": "info",
    "app": {"product_name": "Kivora", "product_url": "https://example.org"},
    "second": {"key": "value"}})"));
}

TEST(FormatsTest, IniLinesAreReadWholeOrRefused) {
  // A long value (a database URL with a long password, say) is kept whole: the part
  // past inih's usual 200 bytes must not become a key of its own.
  std::string url = "postgres://u:" + std::string(300, 'p') + "@127.0.0.1/db?sslmode=disable";
  auto tree = formats::read_ini("database_url = " + url + "\nlisten = x\n");
  ASSERT_TRUE(tree.ok()) << tree.error().one_line();
  // In this notation a list made only of pairs that start with a string is an object, so the
  // comparison also shows that there are no further keys.
  EXPECT_EQ(*tree, (Tree{{"database_url", url}, {"listen", "x"}}));

  // "k = " takes 4 bytes, so the whole line is exactly 65536 bytes long.
  std::string at_limit = "k = " + std::string(formats::kMaxIniLineBytes - 4, 'v');
  // The line still fits with "\r\n" after it, so the line ending does not count towards the limit.
  // The last line has no ending at all and must be read too.
  auto kept = formats::read_ini("a = 1\r\n" + at_limit + "\r\nb = 2");
  ASSERT_TRUE(kept.ok()) << kept.error().one_line();
  EXPECT_EQ((*kept)["k"].get<std::string>().size(), formats::kMaxIniLineBytes - 4);
  EXPECT_EQ((*kept)["b"], "2");

  // A failure on the second line must give that line's number, and the message is compared whole.
  // The NUL is added as a separate string because a literal would end there.
  struct Refused {
    std::string text;
    const char* error;
  } refused[] = {
      {"a = 1\n" + at_limit + "vv\n", "line 2 is longer than 65536 bytes"},
      {"a = 1\nb = x" + std::string(1, '\0') + "y\nc = 3\n", "NUL character in line 2"},
      {"a = 1\njust words\n", "invalid ini syntax at line 2"},
  };
  for (const auto& r : refused) {
    auto result = formats::read_ini(r.text);
    ASSERT_FALSE(result.ok()) << r.error;
    EXPECT_EQ(result.error().one_line(), r.error);
  }
}

TEST(FormatsTest, YamlAliasesAreExpandedWithinBounds) {
  // A copy may be used as a value and inside a list, and more than once; only an alias within its
  // own node is a loop.
  auto shared = formats::read_yaml("base: &b {x: 1, y: [a, b]}\ncopy: *b\nlist: [*b, *b]\n");
  ASSERT_TRUE(shared.ok()) << shared.error().one_line();
  EXPECT_EQ((*shared)["copy"], (*shared)["base"]);
  EXPECT_EQ((*shared)["list"][1], (*shared)["base"]);

  // Nine levels of ten aliases: a billion nodes from a few hundred bytes.
  std::string laughs = "a0: &a0 [lol]\n";
  for (int level = 1; level <= 9; ++level) {
    // Level 1 is "a1: &a1 [*a0, *a0, ...]", and later levels refer to the one before in the same
    // way.
    std::string prev = "*a" + std::to_string(level - 1);
    laughs += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", " : "") + prev;
    laughs += "]\n";
  }
  // A long text used many times grows as fast as many nodes.
  std::string wide = "t: &t " + std::string(100000, 'x') + "\nl: [";
  for (int i = 0; i < 100; ++i) wide += (i ? ", *t" : "*t");
  wide += "]\n";
  struct Refused {
    std::string text;
    const char* error;
  } refused[] = {
      {"a: &a [*a]\n", "an alias refers to a node that contains it"},
      {"a: &a {b: [1, {c: *a}]}\n", "an alias refers to a node that contains it"},
      {"&r [1, *r]\n", "an alias refers to a node that contains it"},
      {laughs, "aliases expand the document past 1048576 nodes and bytes of text"},
      {wide, "aliases expand the document past"},
  };
  // Both large documents meet the floor of 1048576. Four times the few hundred bytes of `laughs`
  // is far below it, and so is four times the 100000 or so of `wide`, about 400000. The 100 uses
  // of the long text come to 10000000 bytes, so it is refused for its text although it has few
  // nodes.
  for (const auto& r : refused) {
    auto result = formats::read_yaml(r.text);
    ASSERT_FALSE(result.ok()) << r.error;
    // Only a part is looked for, since the entry for `wide` gives just the beginning of the
    // message.
    EXPECT_NE(result.error().one_line().find(r.error), std::string::npos)
        << result.error().one_line();
  }
}

// A document of `depth` levels: the document itself is level 1.
struct Nesting {
  const char* name;
  const char* format;
  // Must give exactly `depth` levels, with the document as the first, or the test would miss the
  // edge of the limit.
  std::function<std::string(int depth)> document;
  int huge = 100000;  // a depth that would overflow the stack of a recursive reader
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What counts as a level depends on the syntax. A bracket or brace is one, and so is a RON
// `Some(`. In TOML the root table is the first level without being written, hence the `d - 1`; a
// dotted key adds a table for each dot, a header one for each part, and an array header both the
// array and the table in it. At `huge` the documents written on one line stay well below the size
// limit, so it is the nesting that refuses them.
const Nesting kNestings[] = {
    {"json arrays", "json", [](int d) { return repeat("[", d) + repeat("]", d); }},
    {"json objects", "json",
     [](int d) { return repeat("{\"a\":", d - 1) + "{}" + repeat("}", d - 1); }},
    {"json5 arrays", "json5", [](int d) { return repeat("[", d) + repeat("]", d); }},
    {"json5 objects", "json5",
     [](int d) { return repeat("{a:", d - 1) + "{}" + repeat("}", d - 1); }},
    {"ron lists", "ron", [](int d) { return repeat("[", d) + repeat("]", d); }},
    {"ron structs", "ron", [](int d) { return repeat("S(a:", d) + "1" + repeat(")", d); }},
    {"ron Some", "ron", [](int d) { return repeat("Some(", d) + "1" + repeat(")", d); }},
    {"yaml flow", "yaml", [](int d) { return repeat("[", d) + repeat("]", d); }},
    {"yaml blocks", "yaml",
     [](int d) {
       // Indentation makes this document grow with the square of the depth, so its `huge` is only
       // 2000, about 2 MB. At 100000 levels it would take some 5 GB and be refused for its size
       // instead.
       std::string out;
       const auto depth = static_cast<size_t>(d);
       // Line `i` is indented by `i` blanks: a depth of 3 gives "a:", " a:" and "  b: 1", three
       // mappings one inside the other. The test is `i + 1 < depth` so that nothing is subtracted
       // from an unsigned number.
       for (size_t i = 0; i + 1 < depth; ++i) out += std::string(i, ' ') + "a:\n";
       return out + std::string(depth - 1, ' ') + "b: 1\n";
     },
     2000},
    {"toml arrays", "toml", [](int d) { return "x = " + repeat("[", d - 1) + repeat("]", d - 1); }},
    {"toml dotted keys", "toml", [](int d) { return repeat("a.", d - 1) + "b = 1\n"; }},
    {"toml headers", "toml", [](int d) { return "[" + repeat("a.", d - 2) + "b]\nx = 1\n"; }},
    {"toml array headers", "toml",
     [](int d) { return "[[" + repeat("a.", d - 3) + "b]]\nx = 1\n"; }},
    {"toml header and key", "toml",
     [](int d) {
       // The levels are split between header and key, which must be added up: for 128 the header
       // makes 64 tables, the key 63 more, and the root is the last one.
       return "[" + repeat("a.", d / 2 - 1) + "b]\n" + repeat("c.", d - d / 2 - 1) + "d = 1\n";
     }},
    {"toml inline tables", "toml",
     [](int d) {
       // One step is two levels, the inline table and the table `a` that its dotted key makes.
       return "x = " + repeat("{a.b = ", (d - 1) / 2) + "1" + repeat("}", (d - 1) / 2) + "\n";
     }},
    {"toml tables in arrays", "toml",
     [](int d) {
       // One step is again two levels, here an array and the table in it.
       return "x = " + repeat("[{a = ", (d - 1) / 2) + "1" + repeat("}]", (d - 1) / 2) + "\n";
     }},
};

TEST(FormatsTest, EveryReaderBoundsNesting) {
  for (const auto& n : kNestings) {
    // The inline-table cases grow two levels at a time.
    int deepest_allowed = formats::kMaxDepth;
    // With the root these have an odd number of levels: (127 - 1) / 2 is 63 steps, or 127 levels,
    // and the next possible depth is 129. Asking for 128 would give the same document as 127.
    if (std::string_view(n.name).starts_with("toml inline") ||
        std::string_view(n.name).starts_with("toml tables in")) {
      deepest_allowed = formats::kMaxDepth - 1;
    }
    auto allowed = read(n.format, n.document(deepest_allowed));
    EXPECT_TRUE(allowed.ok()) << n.name << ": " << allowed.error().one_line();
    // Two more than the deepest allowed is 129 or 130, just past the limit in either case. The
    // huge depth then shows that the reader stops by counting and not by running out of stack.
    for (int depth : {deepest_allowed + 2, n.huge}) {
      auto refused = read(n.format, n.document(depth));
      ASSERT_FALSE(refused.ok()) << n.name << " at depth " << depth;
      EXPECT_NE(refused.error().one_line().find("nesting deeper than 128 levels"),
                std::string::npos)
          << n.name << " at depth " << depth << ": " << refused.error().one_line();
    }
  }
}

TEST(FormatsTest, TomlNestingCountIgnoresStringsAndComments) {
  // Dots and brackets inside strings and comments make no levels.
  std::string dots = repeat("a.", 300);
  // The 300 dots would be far past 128 levels if counted. In `z` the escaped quote and the two
  // after it do not close the string, so the brackets on the next line are still text. The quoted
  // key is one name, not a path, and the dots in `v` belong to numbers and a time.
  auto tree = formats::read_toml("x = \"" + dots +
                                 "[{\"\n"
                                 "y = '" +
                                 dots +
                                 "'\n"
                                 "z = \"\"\"\n" +
                                 dots +
                                 "\\\"\"\"\n[[[\n\"\"\"\n"
                                 "w = '''" +
                                 dots +
                                 "''''\n"
                                 "# " +
                                 dots +
                                 "\n"
                                 "\"" +
                                 dots +
                                 "\" = 1\n"
                                 "v = [1.5, 2.5, 1979-05-27T07:32:00.5Z]\n");
  ASSERT_TRUE(tree.ok()) << tree.error().one_line();
  // Four quotes end `w`: the first is text and the other three close the string.
  EXPECT_EQ((*tree)["w"], dots + "'");
  EXPECT_EQ((*tree)[dots], 1);
}

TEST(FormatsTest, EveryReaderBoundsTheDocumentSize) {
  std::string text = "{}";
  // Padding with line breaks reaches exactly the limit while the document stays valid, so only its
  // size is put to the test.
  text.resize(formats::kMaxDocumentBytes, '\n');
  auto at_limit = formats::read_json5(text);
  EXPECT_TRUE(at_limit.ok()) << at_limit.error().one_line();

  text.push_back('\n');
  for (const char* format : {"json", "json5", "ron", "toml", "yaml", "ini"}) {
    auto past = read(format, text);
    ASSERT_FALSE(past.ok()) << format;
    // The text is no TOML or ini document, yet the message is the same for the six formats, which
    // shows that the size is checked before parsing.
    EXPECT_EQ(past.error().one_line(), "document too large: 16777217 bytes (at most 16777216)")
        << format;
  }
}

}  // namespace
