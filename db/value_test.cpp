/*
 * Checks the text form of stored times and the strict conversion between cells and record fields.
 * The time tests call `format_utc` and `parse_utc` directly, in both directions. The read tests go
 * through `from_value`, mostly by way of `read_error`, which turns the outcome into one string so
 * that the exact wording of an error can be compared. A small enumeration defined here stands for
 * the stored enumerations of records.
 */
#include "db/value.hpp"

#include <gtest/gtest.h>

#include "db/time.hpp"

namespace db {
namespace {

using namespace std::chrono;

// The offset may be negative: `at(1970y / January / 1, -1ms)` is the last millisecond of 1969.
UtcDateTime at(sys_days day, nanoseconds since_midnight) {
  return UtcDateTime{day} + since_midnight;
}

constexpr sys_days kDay = 2022y / December / 26;

struct TimeCase {
  UtcDateTime time;
  const char* text;
};

class StoredTime : public testing::TestWithParam<TimeCase> {};

// One table serves both directions, so a text in it must be exactly what `format_utc` writes, not
// merely something `parse_utc` accepts.
TEST_P(StoredTime, WritesTheFewestFractionDigitsAndReadsBack) {
  EXPECT_EQ(format_utc(GetParam().time), GetParam().text);
  auto back = parse_utc(GetParam().text);
  ASSERT_TRUE(back.ok()) << back.error().one_line();
  EXPECT_EQ(*back, GetParam().time);
}

// The fraction is left out or has 3, 6 or 9 digits, the fewest that lose nothing: 500 ms gives
// ".500", 1 us gives ".000001" and 1500 ns needs all nine, ".000001500".
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTime,
    testing::Values(TimeCase{at(kDay, 12h), "2022-12-26T12:00:00+00:00"},
                    TimeCase{at(kDay, 12h + 500ms), "2022-12-26T12:00:00.500+00:00"},
                    TimeCase{at(kDay, 12h + 120ms), "2022-12-26T12:00:00.120+00:00"},
                    TimeCase{at(kDay, 12h + 1us), "2022-12-26T12:00:00.000001+00:00"},
                    TimeCase{at(kDay, 12h + 1500ns), "2022-12-26T12:00:00.000001500+00:00"},
                    TimeCase{at(kDay, 12h + 1ns), "2022-12-26T12:00:00.000000001+00:00"},
                    TimeCase{at(1970y / January / 1, -1ms), "1969-12-31T23:59:59.999+00:00"},
                    TimeCase{at(2000y / February / 29, 23h + 59min + 59s),
                             "2000-02-29T23:59:59+00:00"}));

TEST(StoredTime, OtherOffsetsAndShortFractionsReadAsTheSameInstant) {
  EXPECT_EQ(*parse_utc("2022-12-26T12:00:00.5Z"), at(kDay, 12h + 500ms));
  // The offset is subtracted to reach UTC: 20:30 less 8:30 is 12:00, and below 11:00 less -1:00 is
  // 12:00 too.
  EXPECT_EQ(*parse_utc("2022-12-26T20:30:00+08:30"), at(kDay, 12h));
  EXPECT_EQ(*parse_utc("2022-12-26T11:00:00-01:00"), at(kDay, 12h));
}

// Besides broken forms, these include dates and hours that do not exist, a fraction of ten digits,
// text after the offset, and a year that is refused although its form is right.
TEST(StoredTime, MalformedTextsAreTypeErrors) {
  for (const char* text :
       {"", "2022-12-26", "2022-12-26 12:00:00+00:00", "2022-12-26T12:00:00",
        "2022-13-26T12:00:00Z", "2022-02-30T12:00:00Z", "2022-12-26T24:00:00Z",
        "2022-12-26T12:00:00.Z", "2022-12-26T12:00:00.1234567890Z", "2022-12-26T12:00:00+0000",
        "2022-12-26T12:00:00Zx", "2022-12-26 12:00:00.500 UTC", "9999-12-31T00:00:00Z"}) {
    auto parsed = parse_utc(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_TRUE(parsed.error().one_line().starts_with("Type Error: ")) << text;
  }
}

enum class Colour { Red, Green };

}  // namespace

// A specialisation has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again after it.
template <>
struct StoredEnum<Colour> {
  static constexpr std::string_view kName = "Colour";
  static int16_t to_stored(Colour c) { return c == Colour::Red ? 0 : 1; }
  static std::optional<Colour> from_stored(int16_t v) {
    if (v == 0) return Colour::Red;
    if (v == 1) return Colour::Green;
    return std::nullopt;
  }
};

namespace {

// Gives "ok" or the error on one line; the column is always "c", which is the name the expected
// messages carry.
template <class T>
std::string read_error(const Value& v) {
  auto r = from_value<T>(v, "c");
  return r.ok() ? "ok" : r.error().one_line();
}

TEST(StrictRead, WrongStorageTypeIsATypeError) {
  EXPECT_EQ(read_error<int64_t>(Value("5")),
            R"(Type Error: column "c" holds text, expected 64-bit integer)");
  EXPECT_EQ(read_error<std::string>(Value(5)),
            R"(Type Error: column "c" holds integer, expected text)");
  EXPECT_EQ(read_error<std::string>(Value()),
            R"(Type Error: column "c" holds NULL, expected text)");
  EXPECT_EQ(read_error<UtcDateTime>(Value(5)),
            R"(Type Error: column "c" holds integer, expected UTC date-time text)");
  EXPECT_EQ(read_error<UtcDateTime>(Value("yesterday")),
            R"(Type Error: column "c": invalid UTC date-time text)");
  EXPECT_EQ(read_error<nlohmann::json>(Value("{")),
            R"(Json Error: column "c" does not hold JSON text)");
  // An integer cell is not widened, not even 1 for a `double` field.
  EXPECT_EQ(read_error<double>(Value(1)), R"(Type Error: column "c" holds integer, expected real)");
}

TEST(StrictRead, IntegersAreRangeCheckedForTheirField) {
  EXPECT_EQ(read_error<uint8_t>(Value(255)), "ok");
  EXPECT_EQ(read_error<uint8_t>(Value(256)),
            R"(Type Error: column "c" holds 256, out of range for unsigned 8-bit integer)");
  EXPECT_EQ(read_error<uint16_t>(Value(-1)),
            R"(Type Error: column "c" holds -1, out of range for unsigned 16-bit integer)");
  EXPECT_EQ(read_error<uint32_t>(Value(int64_t{4294967295})), "ok");
  EXPECT_EQ(read_error<uint32_t>(Value(int64_t{4294967296})),
            R"(Type Error: column "c" holds 4294967296, out of range for unsigned 32-bit integer)");
  // -32769 is one below the smallest 16-bit integer, -32768.
  EXPECT_EQ(read_error<int16_t>(Value(-32769)),
            R"(Type Error: column "c" holds -32769, out of range for 16-bit integer)");
  EXPECT_EQ(read_error<bool>(Value(2)),
            R"(Type Error: column "c" holds 2, out of range for boolean (0 or 1))");
}

TEST(StrictRead, StoredEnumerationsAcceptOnlyTheirMembers) {
  EXPECT_EQ(*from_value<Colour>(Value(1), "c"), Colour::Green);
  EXPECT_EQ(read_error<Colour>(Value(2)), "Type Error: unexpected value for Colour enum: 2");
  // -1 fits 16 bits, so it passes the range check and is refused by `from_stored`.
  EXPECT_EQ(read_error<Colour>(Value(-1)), "Type Error: unexpected value for Colour enum: -1");
  EXPECT_EQ(Value(Colour::Green), Value(1));
}

TEST(StrictRead, OptionalFieldsTakeNull) {
  EXPECT_EQ(*from_value<std::optional<std::string>>(Value(), "c"), std::nullopt);
  EXPECT_EQ(*from_value<std::optional<std::string>>(Value("x"), "c"), "x");
  // Only NULL is special for an optional field; another storage type fails with the message of the
  // inner type.
  EXPECT_EQ(read_error<std::optional<std::string>>(Value(1)),
            R"(Type Error: column "c" holds integer, expected text)");
}

TEST(StoredForm, JsonIsCompactWithMembersInByteOrder) {
  auto json = nlohmann::json::parse(R"({"b": [1, 2.5, "x"], "B": null, "_": {"z": 1, "a": true}})");
  // Upper case comes first in byte order: "B" is 0x42, "_" is 0x5F and "b" is 0x62. The nested
  // object is sorted as well.
  EXPECT_EQ(Value(json), Value(R"({"B":null,"_":{"a":true,"z":1},"b":[1,2.5,"x"]})"));
  EXPECT_EQ(*from_value<nlohmann::json>(Value(json), "c"), json);
}

TEST(StoredForm, UnsignedSixtyFourBitNumbersMustFitTheSignedForm) {
  EXPECT_EQ(*Value::from_u64(7), Value(7));
  // 1 << 63 is 9223372036854775808, one more than the signed maximum.
  EXPECT_FALSE(Value::from_u64(uint64_t{1} << 63).ok());
}

}  // namespace
}  // namespace db
