/*
 * Exercises the template set from construction to output: what a new registry holds, how sources
 * become linked templates, and how failures surface. Each test builds its own `Vellet`, so nothing
 * registered or stored carries over to the next. Sources go in through `add_raw_templates`, which
 * parses, stores and links in one call; the tests then read the stored records or render them.
 * Errors are checked by their displayed text, or by kind where the wording may vary.
 */
#include "template-engine/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "template-engine/builtins/table.hpp"

namespace vellet::vellet {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Sizes are compared with the tables themselves, so a new built-in needs no change here; two
// entries sharing a name would make the map smaller and fail the test.
TEST(VelletTest, DefaultRegistersEveryBuiltInOfTheTable) {
  Vellet v;
  EXPECT_TRUE(v.templates.empty());
  EXPECT_EQ(v.filters.size(), builtins::filter_table().size());
  EXPECT_EQ(v.tests.size(), builtins::test_table().size());
  EXPECT_EQ(v.functions.size(), builtins::function_table().size());
  EXPECT_EQ(v.escape_suffixes(), (std::vector<std::string>{".html", ".htm", ".xml"}));
  // The slash and the single quote are escaped too, while the two bytes of the accented letter
  // pass through unchanged.
  EXPECT_EQ(v.escape_function()("<a href='/x'>é"), "&lt;a href=&#x27;&#x2F;x&#x27;&gt;é");
}

TEST(VelletTest, RegisterFunctionReplacesAnExistingOne) {
  struct Constant final : builtins::functions::Function {
    explicit Constant(int value) : v(value) {}
    errors::Result<Value> call(const builtins::Arguments&) const override { return Value(v); }
    int v;
  };
  Vellet v;
  // Both registrations use one name, so an output of 2 shows that the later handle won; had the
  // first been kept, the render would give 1.
  v.register_function("range", std::make_shared<Constant>(1));
  v.register_function("range", std::make_shared<Constant>(2));
  ASSERT_TRUE(v.add_raw_templates({{"t", "{{ range() }}"}}).ok());
  context::Context ctx;
  EXPECT_EQ(*v.render("t", ctx), "2");
}

// The chain is c to b to a, but b defines only y. The chain of x in c therefore holds c and a,
// while b still counts as an ancestor.
TEST(VelletTest, ChainsListAncestorsNearestFirstAndSkipThoseWithoutTheBlock) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates({{"c", "{% extends \"b\" %}{% block x %}c{% endblock x %}"},
                                   {"b", "{% extends \"a\" %}{% block y %}b{% endblock y %}"},
                                   {"a", "{% block x %}a{% endblock x %}"},
                                   {"plain", "text"}})
                  .ok());
  const Template& c = v.templates.at("c");
  EXPECT_EQ(c.ancestors, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(c.block_chains.size(), 1u);
  const auto& chain = c.block_chains.at("x");
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].first, "c");
  EXPECT_EQ(chain[1].first, "a");
  EXPECT_EQ(v.templates.at("a").block_chains.at("x").size(), 1u);
  EXPECT_TRUE(v.templates.at("a").ancestors.empty());
  EXPECT_TRUE(v.templates.at("plain").block_chains.empty());
}

// The templates sit in an unordered map, so either may be visited first. Starting at a, the walk
// collects b and then a again, which gives the first text; starting at b gives the second.
TEST(VelletTest, MutualExtendsFailWhicheverTemplateIsReachedFirst) {
  Vellet v;
  auto res = v.add_raw_templates({{"a", "{% extends \"b\" %}"}, {"b", "{% extends \"a\" %}"}});
  ASSERT_FALSE(res.ok());
  std::string text = res.error().display();
  EXPECT_TRUE(
      text == "Circular extend detected for template 'a'. Inheritance chain: `[\"b\", \"a\"]`" ||
      text == "Circular extend detected for template 'b'. Inheritance chain: `[\"a\", \"b\"]`")
      << text;
}

// From a the walk goes b, c, b and never returns to a, so comparing each parent with the starting
// template alone would not end it.
TEST(VelletTest, ALoopBehindTheStartIsCaughtToo) {
  Vellet v;
  auto res = v.add_raw_templates(
      {{"a", "{% extends \"b\" %}"}, {"b", "{% extends \"c\" %}"}, {"c", "{% extends \"b\" %}"}});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(std::holds_alternative<errors::kind::CircularExtend>(res.error().kind()));
}

TEST(VelletTest, AFailedChainBuildChangesNoTemplate) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates({{"a", "{% block x %}a{% endblock x %}"}}).ok());
  auto res = v.add_raw_templates({{"b", "{% extends \"missing\" %}"}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().display(),
            "Template 'b' is inheriting from 'missing', which doesn't exist or isn't loaded.");
  // Storing comes before linking, so b remains in the set after the failure, without ancestors,
  // and a keeps the chain from the first call.
  EXPECT_EQ(v.templates.count("b"), 1u);
  EXPECT_EQ(v.templates.at("a").block_chains.size(), 1u);
  EXPECT_TRUE(v.templates.at("b").ancestors.empty());
}

TEST(VelletTest, AddingUnderAnExistingNameReplacesAndRebuildsChains) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates({{"base", "{% block x %}one{% endblock x %}"},
                                   {"page", "{% extends \"base\" %}"}})
                  .ok());
  // Only the base is added again, yet the page must show the new text: linking covers every stored
  // template, not just the new entries.
  ASSERT_TRUE(v.add_raw_templates({{"base", "{% block x %}two{% endblock x %}"}}).ok());
  context::Context ctx;
  EXPECT_EQ(*v.render("page", ctx), "two");
}

TEST(VelletTest, UnknownTemplateIsNotFound) {
  Vellet v;
  context::Context ctx;
  EXPECT_EQ(v.render("nope", ctx).error().display(), "Template 'nope' not found");
  EXPECT_EQ(v.get_template("nope").error().display(), "Template 'nope' not found");
}

TEST(VelletTest, RenderToClosesTheFileAlsoOnFailure) {
  Vellet v;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  context::Context ctx;
  EXPECT_FALSE(v.render_to("nope", ctx, FileWriter(fds[1])).ok());
  char c;
  // A read from a pipe returns 0 only once every writing end is closed; a descriptor left open
  // would make this call block.
  EXPECT_EQ(::read(fds[0], &c, 1), 0);  // end of file: the writing end was closed
  ::close(fds[0]);
}

TEST(VelletTest, WriteFailuresOfTheFileAreIoErrors) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates({{"t", "text"}}).ok());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: writing fails with a broken pipe
  // By default a write to a pipe without a reader kills the process with SIGPIPE. Ignoring the
  // signal turns it into a write error that can be reported; the setting lasts for the rest of the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  context::Context ctx;
  auto res = v.render_to("t", ctx, FileWriter(fds[1]));
  ASSERT_FALSE(res.ok());
  // The outer error names the template and the I/O error sits beneath it as its source, so both
  // levels are checked.
  EXPECT_EQ(res.error().display(), "Failed to render 't'");
  ASSERT_NE(res.error().source(), nullptr);
  EXPECT_EQ(res.error().source()->display(),
            "Io error while writing rendered value to output: BrokenPipe");
}

}  // namespace
}  // namespace vellet::vellet
