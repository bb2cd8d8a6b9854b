/*
 * Checks what `Template::create` collects from small template texts: header tags, blocks, macros,
 * trimmed nodes and errors. Most tests go through `make`, which expects success; those that need a
 * path, a failure or the result itself call `create` directly.
 */
#include "template-engine/template.hpp"

#include <gtest/gtest.h>

namespace vellet {
namespace {

Template make(std::string_view text) {
  auto t = Template::create("page.html", std::nullopt, text);
  EXPECT_TRUE(t.ok()) << t.error().display();
  return std::move(t).value();
}

TEST(TemplateTest, EmptyText) {
  Template t = make("");
  EXPECT_EQ(t.name, "page.html");
  EXPECT_FALSE(t.path);
  EXPECT_TRUE(t.nodes.empty());
  EXPECT_FALSE(t.parent);
  EXPECT_TRUE(t.macro_imports.empty() && t.macros.empty() && t.blocks.empty());
  // These two stay empty because `create` leaves them to the registry.
  EXPECT_TRUE(t.ancestors.empty() && t.block_chains.empty());
}

TEST(TemplateTest, KeepsThePathItWasGiven) {
  auto t = Template::create("a", std::string("/tpl/a.html"), "x");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->path, "/tpl/a.html");
}

TEST(TemplateTest, HeaderGivesParentAndImportsInSourceOrder) {
  Template t = make(
      "{% import 'macros.html' as m %}{% import 'macros.html' as m %}"
      "{% import 'forms.html' as m %}{% extends 'base.html' %}");
  EXPECT_EQ(t.parent, "base.html");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Repeated imports and a namespace shared by two files are kept as written; collecting neither
  // merges nor rejects them.
  EXPECT_EQ(t.macro_imports,
            (Pairs{{"macros.html", "m"}, {"macros.html", "m"}, {"forms.html", "m"}}));
}

TEST(TemplateTest, BlocksAreCollectedFromTopLevelBlocksDownwards) {
  // `in_if` and `in_filter` sit outside any block, and `in_loop` is inside block `b` but below a
  // loop and a filter, so none of the three is reached.
  Template t = make(
      "{% block outer %}{% block inner %}i{% endblock %}{% endblock %}"
      "{% if x %}{% block in_if %}{% endblock %}{% endif %}"
      "{% filter upper %}{% block in_filter %}{% endblock %}{% endfilter %}"
      "{% block b %}{% for x in y %}{% filter f %}{% block in_loop %}{% endblock %}"
      "{% endfilter %}{% endfor %}{% endblock %}");
  std::vector<std::string> names;
  for (const auto& [name, block] : t.blocks) names.push_back(name);
  // The map iterates in name order, not source order, hence "b" first.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "inner", "outer"}));
  // The copy of "outer" still holds "inner".
  const auto& outer = t.blocks.at("outer");
  ASSERT_EQ(outer.body.size(), 1u);
  EXPECT_EQ(std::get<parser::ast::node::Block>(outer.body[0]).block.name, "inner");
}

TEST(TemplateTest, BlocksInsideIfsAreNoDuplicates) {
  // Only the first `a` is collected; the one inside the if never reaches the duplicate test.
  auto t = Template::create(
      "page.html", std::nullopt,
      "{% block a %}{% endblock %}{% if x %}{% block a %}{% endblock %}{% endif %}");
  ASSERT_TRUE(t.ok()) << t.error().display();
  ASSERT_EQ(t->blocks.size(), 1u);
  EXPECT_TRUE(t->blocks.contains("a"));
}

TEST(TemplateTest, OnlyTopLevelMacrosAreCollectedAndTheyStayInTheNodes) {
  Template t =
      make("{% macro m(a=1) %}x{% endmacro %}{% if c %}{% macro m() %}{% endmacro %}{% endif %}");
  ASSERT_EQ(t.macros.size(), 1u);
  // One argument shows that the top-level `m` was kept, not the one without arguments inside the
  // if, which also raises no duplicate error.
  EXPECT_EQ(t.macros.at("m").args.size(), 1u);
  // The two nodes are the macro definition and the if.
  EXPECT_EQ(t.nodes.size(), 2u);
}

TEST(TemplateTest, NodesHaveWhitespaceControlApplied) {
  // The "-" strips the two blanks before the tag, leaving the text "a" and the variable node.
  Template t = make("a  {{- x }}");
  ASSERT_EQ(t.nodes.size(), 2u);
  EXPECT_EQ(std::get<parser::ast::node::Text>(t.nodes[0]).text, "a");
}

TEST(TemplateTest, ParseErrorsPassUnchanged) {
  // Twenty nines exceed even the largest unsigned 64-bit integer, 18446744073709551615.
  auto t = Template::create("a", std::nullopt, "{{ 99999999999999999999 }}");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().display(), "Integer out of bounds: `99999999999999999999`");
  // A null source means the chain has one entry: `create` does not wrap the parse error in
  // another.
  EXPECT_EQ(t.error().source(), nullptr);
}

}  // namespace
}  // namespace vellet
