// What the case files cannot show: the transcription table row by row, the process
// environment seen by get_env, the local time zone seen by now, and built-ins shared
// by threads.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "template-engine/builtins/global_functions.hpp"
#include "template-engine/builtins/slug.hpp"
#include "template-engine/context.hpp"
#include "template-engine/registry.hpp"

namespace vellet::builtins {
namespace {

// An empty `text` and a missing one differ: the first is a character that is spelled as nothing,
// the second a character the table does not know.
struct Row {
  char32_t code_point;
  std::optional<std::string> text;  // nothing: no transcription
};

// Samples accented Latin, Cyrillic, Greek, Han, Hangul, symbols, spaces and invisible marks. The
// trailing space in rows such as "Zhong " is part of the expected text, while the Hangul row has
// none.
TEST(SlugTable, HoldsTheRowsTheSlugsRelyOn) {
  const std::vector<Row> rows = {
      {0x00E9, "e"},          {0x00F6, "o"},          {0x00FC, "u"},   {0x00F1, "n"},
      {0x00E7, "c"},          {0x00C9, "E"},          {0x00DF, "ss"},  {0x00E6, "ae"},
      {0x0153, "oe"},         {0x00F8, "o"},          {0x0141, "L"},   {0x0131, "i"},
      {0x0416, "Zh"},         {0x0449, "shch"},       {0x03B1, "a"},   {0x03C6, "ph"},
      {0x4E2D, "Zhong "},     {0x6587, "Wen "},       {0xD55C, "han"}, {0x20AC, "EUR"},
      {0x00A9, "(c)"},        {0x00BD, "1/2"},        {0x2014, "--"},  {0x00A0, " "},
      {0x2000, " "},          {0x0301, ""},           {0x00AD, ""},    {0xFEFF, ""},
      {0x1F600, "grinning "}, {0xE000, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(slug::transcription(row.code_point), row.text)
        << std::hex << "U+" << static_cast<int>(row.code_point);
  }
}

// Walks each code point from the first one past ASCII to the last one with a row, skipping those
// without a transcription. Every text must be printable ASCII of at most 34 bytes, and the code
// point after the range must have none, which pins the end of the table.
TEST(SlugTable, SpellsEveryCharacterInShortAscii) {
  for (char32_t c = 0x80; c <= 0x1F9E6; ++c) {
    auto text = slug::transcription(c);
    if (!text) continue;
    ASSERT_LE(text->size(), 34u) << std::hex << static_cast<int>(c);
    for (char ch : *text) {
      ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << std::hex << static_cast<int>(c);
    }
  }
  EXPECT_EQ(slug::transcription(0x1F9E7), std::nullopt);
}

TEST(Slugify, SpellsHangulSyllablesByTheirJamo) {
  // The syllables join without a separator: han, gug and eo give one word.
  EXPECT_EQ(slug::slugify("한국어"), "hangugeo");
  EXPECT_EQ(slug::slugify("서울"), "seoul");
}

// Sets a variable for the length of a test and restores the old state after it.
class ScopedEnv {
 public:
  // Copies the old value before overwriting it, because the pointer from getenv need not outlive a
  // setenv. The environment belongs to the whole process, so no other thread may use it meanwhile.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was not set is removed again, not left behind as an empty one.
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Folds an error into a text Value, so that the tests can compare results and failures in the same
// way.
Value env(Arguments args) {
  auto result = functions::get_env(args);
  if (!result.ok()) return Value("error: " + result.error().display());
  return *result;
}

TEST(GetEnv, ReadsTheProcessEnvironment) {
  ScopedEnv set("VELLET_TEST_VARIABLE", "some value");
  EXPECT_EQ(env({{"name", "VELLET_TEST_VARIABLE"}, {"default", 1}}), Value("some value"));
  // The name is matched with its case: the lower-case spelling finds nothing and the default comes
  // back, with its type kept.
  EXPECT_EQ(env({{"name", "vellet_test_variable"}, {"default", 1}}), Value(1));
}

TEST(GetEnv, TakesTheDefaultForContentThatIsNotUtf8) {
  // The bytes FF and FE occur in no valid UTF-8 text.
  ScopedEnv set("VELLET_TEST_VARIABLE", "\xFF\xFE");
  EXPECT_EQ(env({{"name", "VELLET_TEST_VARIABLE"}, {"default", "d"}}), Value("d"));
}

TEST(GetEnv, WithholdsTheServersOwnVariablesWhateverTheirCase) {
  ScopedEnv secret("KIVORA_APP_SECRET", "s3cret");
  ScopedEnv lower("kivora_local_password", "pw");
  EXPECT_EQ(env({{"name", "KIVORA_APP_SECRET"}, {"default", "none"}}), Value("none"));
  EXPECT_EQ(env({{"name", "kivora_local_password"}, {"default", "none"}}), Value("none"));
  // Without a default the call fails, and the message says the variable was not found, not that it
  // is withheld.
  EXPECT_EQ(env({{"name", "KIVORA_APP_SECRET"}}),
            Value("error: Environment variable `KIVORA_APP_SECRET` not found"));
}

TEST(GetEnv, ANameWithANulByteNamesNoVariable) {
  ScopedEnv set("VELLET_TEST_VARIABLE", "x");
  // The length 25 covers the 20 letters of the name, the NUL and "tail"; without it the string
  // would end at the NUL. A lookup by C string would stop there too and find "x", so the default
  // shows that the whole name counts.
  EXPECT_EQ(env({{"name", std::string("VELLET_TEST_VARIABLE\0tail", 25)}, {"default", 0}}),
            Value(0));
}

TEST(Now, WritesTheOffsetOfTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied, since the pointer from getenv may not survive the setenv below.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  auto local = functions::now({});
  auto utc = functions::now({{"utc", true}});
  // The zone is restored before the assertions, because a failing ASSERT returns at once and would
  // leave later tests in the wrong zone.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(local.ok() && utc.ok());
  EXPECT_TRUE(local->as_string()->ends_with("+08:00")) << *local->as_string();
  EXPECT_TRUE(utc->as_string()->ends_with("+00:00")) << *utc->as_string();
}

// Renders one template from eight threads, 20 times each, through the same registry and context,
// and compares with a render made beforehand on a single thread. The words mix a date, markup and
// Chinese so that the filters have real work to do.
TEST(SharedBuiltins, ServeConcurrentRenders) {
  Vellet registry;
  ASSERT_TRUE(
      registry
          .add_raw_templates({{"t",
                               "{% for w in words %}{{ w | slugify }} {{ w | title }} "
                               "{{ w | striptags }} {{ w is matching(\"^\\\\w\") }} "
                               "{% endfor %}{{ words.0 | date(timezone=\"Asia/Tokyo\") }}"}})
          .ok());
  context::Context ctx;
  ctx.insert("words", Value(Array{Value("2020-01-01"), Value("Héllo <b>x</b>"), Value("中文")}));
  auto want = registry.render("t", ctx);
  ASSERT_TRUE(want.ok()) << want.error().display();
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto out = registry.render("t", ctx);
        // Each thread writes only its own slot of a vector that no longer grows, so no lock is
        // needed. The slot keeps the last round's text, and an error's text fails the comparison
        // as well.
        got[i] = out.ok() ? *out : out.error().display();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, *want);
}

}  // namespace
}  // namespace vellet::builtins
