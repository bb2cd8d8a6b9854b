// Templates as someone hostile writes them: machine-made operator chains as long as a
// file allows, nesting up to the parser's bounds, output that would never end. Each
// must parse, copy, print and render, or fail with a clear error; none may crash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "template-engine/parser/dump.hpp"
#include "template-engine/parser/parser.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/renderer/renderer.hpp"
#include "template-engine/testing/render_case.hpp"

namespace vellet {
namespace {

namespace ast = parser::ast;

constexpr int kTerms = 100'000;

// `count` terms made by `term(i)`, joined by `op`.
template <class Term>
std::string chain(int count, const std::string& op, Term term) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += op;
    out += term(i);
  }
  return out;
}

std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Renders `templates` (the first one) against `context`; the output or the error chain.
testing::Outcome render(std::vector<std::pair<std::string, std::string>> templates,
                        const std::string& context = "{}") {
  testing::RenderCase c;
  for (auto& [name, text] : templates) c.templates.push_back({name, std::nullopt, text});
  c.context_json = context;
  c.render_name = c.templates.front().name;
  auto no_stand_ins = [](Vellet&) {};
  return testing::run_case(c, no_stand_ins, false);
}

struct ChainCase {
  std::string name;
  std::string expression;  // a chain of operands and operators of one level
  std::string output;      // of "{{ expression }}"
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// The shapes of chains, each at kTerms operands where the chain is plain, a tenth of
// that where its operands are compound (which crashed as early).
std::vector<ChainCase> chain_cases() {
  constexpr int kFewer = kTerms / 10;
  const auto n = [](int i) { return std::to_string(i); };
  return {
      {"sum", chain(kTerms, " + ", [](int) { return "1"; }), n(kTerms)},
      {"difference", "0 - " + chain(kTerms - 1, " - ", [](int) { return "1"; }), n(1 - kTerms)},
      {"and", chain(kTerms, " and ", [](int) { return "true"; }), "true"},
      {"or", chain(kTerms - 1, " or ", [](int) { return "false"; }) + " or x", "true"},
      {"comparisons", chain(kTerms, " or ", [&](int i) { return "x == " + n(i); }), "true"},
      {"products_in_a_sum", chain(kFewer, " + ", [](int) { return "2 * 3"; }), n(kFewer * 6)},
      {"operands_with_filters", chain(kFewer, " + ", [](int) { return "s | length"; }),
       n(kFewer * 2)},
      {"negated_operands", chain(kFewer, " and ", [](int) { return "not false"; }), "true"},
      {"and_inside_or", chain(kFewer, " or ", [](int) { return "false and x"; }) + " or x and x",
       "true"},
  };
}

class LongChainTest : public ::testing::TestWithParam<ChainCase> {};

// What an operator chain must survive: the parse and whitespace control, the block
// copies of the template record and of the registry's chains, comparing, both tree
// texts, the render, and freeing it all.
TEST_P(LongChainTest, ParsesCopiesPrintsAndRenders) {
  const ChainCase& c = GetParam();
  Vellet registry;
  std::string text = "{% block b %}{{ " + c.expression + " }}{% endblock b %}";
  auto added = registry.add_raw_templates({{"page.html", text}});
  ASSERT_TRUE(added.ok()) << added.error().display();
  const Template& tpl = **registry.get_template("page.html");
  const auto& block = std::get<ast::node::Block>(tpl.nodes.at(0)).block;
  EXPECT_EQ(tpl.blocks.at("b"), block);
  EXPECT_EQ(tpl.block_chains.at("b").at(0).second, block);
  ast::Body copy = tpl.nodes;
  EXPECT_EQ(copy, tpl.nodes);
  const ast::Expr& expr = std::get<ast::node::VariableTag>(block.body.at(0)).expr;
  EXPECT_GT(parser::dump(copy).size(), c.expression.size() / 2);
  EXPECT_GT(ast::debug(expr).size(), c.expression.size());
  auto ctx = context::Context::from_value(
      *parse_json(R"({"s": "ab", "x": )" + std::to_string(kTerms - 1) + "}"));
  auto out = registry.render("page.html", *ctx);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(*out, c.output);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongChainTest, ::testing::ValuesIn(chain_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(HostileTemplateTest, AChangeDeepDownALongChainMakesTreesUnequal) {
  std::string sum = chain(kTerms, " + ", [](int) { return "1"; });
  auto a = parser::parse("{{ " + sum + " }}");
  auto b = parser::parse("{{ 2 + " + sum.substr(4) + " }}");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

TEST(HostileTemplateTest, AFailingOperandDeepInALongChainIsReported) {
  std::string sum = chain(kTerms, " + ", [](int i) { return i == 7 ? "missing" : "1"; });
  EXPECT_EQ(render({{"page.html", "{{ " + sum + " }}"}}),
            (testing::Outcome{true,
                              "Failed to render 'page.html'\n"
                              "Variable `missing` not found in context while rendering "
                              "'page.html'"}));
}

TEST(HostileTemplateTest, TheDeepestExpressionTheParserAcceptsRenders) {
  std::string deepest = repeat("(1 + ", 490) + "1" + repeat(")", 490);
  EXPECT_EQ(render({{"page.html", "{{ " + deepest + " }}"}}), (testing::Outcome{false, "491"}));
  EXPECT_TRUE(render({{"page.html", "{{ (" + deepest + ") }}"}}).failed);  // refused by the parser
}

// Each level of the recursion nests its macro call 50 expressions deep, so expressions
// reach their bound long before the render's bodies reach theirs.
TEST(HostileTemplateTest, ExpressionNestingAcrossMacroCallsIsBounded) {
  std::string call = repeat("x | default(value=", 50) + "self::f(n=n + 1)" + repeat(")", 50);
  EXPECT_EQ(render({{"page.html", "{% import \"m.html\" as m %}{{ m::f(n=0) }}"},
                    {"m.html", "{% macro f(n) %}{{ " + call + " }}{% endmacro f %}"}}),
            (testing::Outcome{true,
                              "Failed to render 'page.html': error while rendering macro "
                              "`self::f`\nExpression nesting exceeds the limit of 512 levels"}));
}

// Stand-ins for a value too large to hold: a filter whose allocation fails, a function
// whose text would pass the largest size a text can have.
class ExhaustingFilter final : public builtins::filters::Filter {
 public:
  errors::Result<Value> filter(const Value&, const builtins::Arguments&) const override {
    throw std::bad_alloc();
  }
};
class OverlongFunction final : public builtins::functions::Function {
 public:
  errors::Result<Value> call(const builtins::Arguments&) const override {
    throw std::length_error("basic_string::_M_create");
  }
};

struct Rendered {
  testing::Outcome outcome;
  std::size_t bytes = 0;  // what the writer took, failed or not
};

// Renders the first of `templates` into a buffer or a temporary file that takes at most
// `limit` bytes.
Rendered render_limited(std::vector<std::pair<std::string, std::string>> templates,
                        std::size_t limit, bool to_file, const std::string& context = "{}") {
  Vellet registry;
  registry.filters["t_exhaust"] = std::make_shared<ExhaustingFilter>();
  registry.register_function("t_overlong", std::make_shared<OverlongFunction>());
  std::string name = templates.front().first;
  auto added = registry.add_raw_templates(std::move(templates));
  if (!added.ok()) return {testing::failure(added.error())};
  const Template& tpl = **registry.get_template(name);
  auto ctx = context::Context::from_value(*parse_json(context));
  renderer::Renderer job(tpl, registry, *ctx, registry.escapes(tpl));
  Rendered out;
  errors::Result<void> done;
  if (to_file) {
    char path[] = "/tmp/vellet-hostile-XXXXXX";
    int fd = ::mkstemp(path);
    {
      FileWriter file(fd, limit);
      done = job.render_to(file);
    }
    struct stat st {};
    ::stat(path, &st);
    ::unlink(path);
    out.bytes = static_cast<std::size_t>(st.st_size);
  } else {
    std::string buffer;
    BufferWriter writer(buffer, limit);
    done = job.render_to(writer);
    out.bytes = buffer.size();
  }
  out.outcome = done.ok() ? testing::Outcome{} : testing::failure(done.error());
  return out;
}

TEST(HostileTemplateTest, OutputBeyondTheWritersLimitFailsWithoutPassingIt) {
  const std::string too_much = "The rendered output would exceed the limit of 500 bytes";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> templates;
    bool fails;
  };
  const std::string loop = "{% for i in range(end=100) %}";
  std::vector<Case> cases = {
      {"text up to the limit",
       {{"page.txt", "{% for i in range(end=50) %}0123456789{% endfor %}"}},
       false},
      {"text past it", {{"page.txt", loop + "0123456789{% endfor %}"}}, true},
      {"escaped values", {{"page.html", loop + "{{ s }}{% endfor %}"}}, true},
      {"a macro's output",
       {{"page.html", "{% import \"m.html\" as m %}{{ m::f() }}"},
        {"m.html", "{% macro f() %}" + loop + "{{ s }}!{% endfor %}{% endmacro f %}"}},
       true},
      {"a filter section",
       {{"page.txt", "{% filter upper %}" + loop + "abcdef{% endfor %}{% endfilter %}"}},
       true},
  };
  for (const Case& c : cases) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(c.name + (to_file ? " into a file" : " into a buffer"));
      Rendered r = render_limited(c.templates, 500, to_file, R"({"s": "<b>"})");
      EXPECT_EQ(r.outcome.failed, c.fails) << r.outcome.text;
      if (c.fails) {
        EXPECT_EQ(r.outcome.text.substr(r.outcome.text.rfind('\n') + 1), too_much);
      }
      EXPECT_LE(r.bytes, 500u);
    }
  }
}

// The default limit, without holding the output: 300 MiB into /dev/null.
TEST(HostileTemplateTest, ARenderStopsAtTheDefaultOutputLimit) {
  Vellet registry;
  ASSERT_TRUE(
      registry
          .add_raw_templates({{"page.txt", "{% for i in range(end=300) %}{{ mib }}{% endfor %}"}})
          .ok());
  context::Context ctx;
  ctx.insert("mib", std::string(std::size_t{1} << 20, 'x'));
  auto done = registry.render_to("page.txt", ctx, FileWriter(::open("/dev/null", O_WRONLY)));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(testing::failure(done.error()).text,
            "Failed to render 'page.txt'\n"
            "The rendered output would exceed the limit of 268435456 bytes");
}

TEST(HostileTemplateTest, RunningOutOfMemoryIsARenderErrorThatSaysWhere) {
  const std::string oom = "Not enough memory to render the template";
  struct Case {
    std::vector<std::pair<std::string, std::string>> templates;
    std::string chain;
  };
  std::vector<Case> cases = {
      {{{"page.txt", "a{{ 1 | t_exhaust }}"}}, "Failed to render 'page.txt'\n" + oom},
      {{{"page.txt", "{{ t_overlong() }}"}}, "Failed to render 'page.txt'\n" + oom},
      {{{"page.txt", "{% import \"m.txt\" as m %}{{ m::f() }}"},
        {"m.txt", "{% macro f() %}{{ 1 | t_exhaust }}{% endmacro f %}"}},
       "Failed to render 'page.txt': error while rendering macro `m::f`\n" + oom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templates.front().second);
    EXPECT_EQ(render_limited(c.templates, kMaxOutputBytes, false).outcome,
              (testing::Outcome{true, c.chain}));
  }
}

// "s ~ s" in a loop doubles the text with every pass; it stops at the size where filter
// results stop, before the text is built.
TEST(HostileTemplateTest, AConcatenationThatDoublesInALoopStops) {
  std::string text =
      "{% set_global s = 'ab' %}{% for i in range(end=40) %}{% set_global s = s ~ s %}"
      "{% endfor %}{{ s | length }}";
  EXPECT_EQ(render({{"page.txt", text}}),
            (testing::Outcome{true,
                              "Failed to render 'page.txt'\n"
                              "The concatenated text would exceed the limit of 67108864 bytes"}));
}

}  // namespace
}  // namespace vellet
