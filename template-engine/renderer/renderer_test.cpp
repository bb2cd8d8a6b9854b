// Parts of the renderer that whole-template cases cannot reach (the grammar rejects
// break outside a loop, for one) or that need generated templates or threads.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "template-engine/registry.hpp"
#include "template-engine/renderer/call_stack.hpp"
#include "template-engine/renderer/graphemes.hpp"
#include "template-engine/renderer/square_brackets.hpp"
#include "template-engine/utils.hpp"

namespace vellet::renderer {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Without a loop frame all three operations must return an error, and the failed break must leave
// nothing behind that makes should_break_body true.
TEST(CallStackTest, LoopControlOutsideALoopFails) {
  context::Context ctx;
  Template tpl;
  tpl.name = "t";
  call_stack::CallStack stack(ctx, tpl);
  EXPECT_EQ(stack.break_for_loop().error().display(), "Attempted `break` while not in `for loop`");
  EXPECT_EQ(stack.continue_for_loop().error().display(),
            "Attempted `continue` while not in `for loop`");
  EXPECT_EQ(stack.increment_for_loop().error().display(),
            "Attempted `increment` while not in `for loop`");
  EXPECT_FALSE(stack.should_break_body());
}

TEST(CallStackTest, GlobalAssignmentsSkipLoopFramesAndLoopVariablesLastOnePass) {
  context::Context ctx;
  ctx.insert("shadowed", "context");
  Template tpl;
  tpl.name = "t";
  call_stack::CallStack stack(ctx, tpl);
  // The loop borrows this array, so it has to outlive the loop frame pushed below.
  Value items(Array{1, 2});
  stack.push_for_loop_frame("x", for_loop::ForLoop::from_array("x", ValueHandle::borrowed(items)));
  // The flag decides where the value goes: false keeps it in the loop's own frame, true stores it
  // in the frame beneath, which outlives the loop.
  stack.add_assignment("local", false, Value("pass"));
  stack.add_assignment("global", true, Value("kept"));
  EXPECT_EQ(stack.lookup("x")->get(), Value(1));
  EXPECT_EQ(stack.lookup("local")->get(), Value("pass"));
  EXPECT_EQ(stack.lookup("loop.last")->get(), Value(false));
  // Moving from element 1 to element 2 drops what the last pass assigned in the loop frame, so
  // "local" is gone, while x and loop.last follow the new position.
  ASSERT_TRUE(stack.increment_for_loop().ok());
  EXPECT_FALSE(stack.lookup("local").has_value());
  EXPECT_EQ(stack.lookup("x")->get(), Value(2));
  EXPECT_EQ(stack.lookup("loop.last")->get(), Value(true));
  // With the loop frame removed, "global" is still found because it was never stored there.
  stack.pop();
  EXPECT_EQ(stack.lookup("global")->get(), Value("kept"));
  // No frame assigns this name, so the lookup falls through to the context.
  EXPECT_EQ(stack.lookup("shadowed")->get(), Value("context"));
}

TEST(CallStackTest, ContextPathsSplitAtDotsAndReadQuotedSegmentsWhole) {
  context::Context ctx;
  // The keys "a.b" and "a" with a nested "b" sit side by side, so a lookup that splits wrongly
  // returns the other number instead of merely failing.
  ctx.insert("m", *parse_json(R"({"a.b": 1, "a": {"b": 2}, "x/y": 3, "list": [10, 20]})"));
  ctx.insert("with.dot", 4);
  Template tpl;
  tpl.name = "t";
  call_stack::CallStack stack(ctx, tpl);
  EXPECT_EQ(stack.lookup("m.a.b")->get(), Value(2));
  EXPECT_EQ(stack.lookup("m.\"a.b\"")->get(), Value(1));
  EXPECT_EQ(stack.lookup("m.list.1")->get(), Value(20));
  // An index with a leading zero is not accepted as 1, and 2 is one past the end of the
  // two-element list; both count as not found.
  EXPECT_FALSE(stack.lookup("m.list.01").has_value());
  EXPECT_FALSE(stack.lookup("m.list.2").has_value());
  // Segments are not escaped: "/" splits, "~1" reads back as "/".
  EXPECT_FALSE(stack.lookup("m.x/y").has_value());
  EXPECT_EQ(stack.lookup("m.x~1y")->get(), Value(3));
  // A name holding a dot is stored, but no dotted path reaches it.
  EXPECT_FALSE(stack.lookup("with.dot").has_value());
}

TEST(SquareBracketsTest, OnlyPathsToEvaluateAreReturned) {
  using square_brackets::pull_out_square_bracket;
  using V = std::vector<std::string_view>;
  // A bracket holding a variable has to be evaluated before the path can be followed, so its
  // content is returned.
  EXPECT_EQ(pull_out_square_bracket("a[b]"), V{"b"});
  // Plain indexes, with or without a plus sign, and keys in either kind of quotes are already
  // literal, so nothing is left to evaluate.
  EXPECT_EQ(pull_out_square_bracket("a[0][+1]['k'][\"k\"]"), V{});
  // Nested brackets come back as one outer piece: "b[c]" is returned whole, and the inner "c" is
  // not listed separately.
  EXPECT_EQ(pull_out_square_bracket("a[b[c]].d[e]"), (V{"b[c]", "e"}));
  EXPECT_EQ(pull_out_square_bracket("a[b.c][0]"), V{"b.c"});
  // A negative number is no index, so it is returned like a path; so is the number below, which is
  // too large for 64 bits.
  EXPECT_EQ(pull_out_square_bracket("a[-1]"), V{"-1"});
  EXPECT_EQ(pull_out_square_bracket("a[99999999999999999999999]"), V{"99999999999999999999999"});
  // A bracket that is never closed yields nothing, not the rest of the text.
  EXPECT_EQ(pull_out_square_bracket("a[b"), V{});
}

TEST(GraphemesTest, ClustersEndWhereUserPerceivedCharactersEnd) {
  auto ends = grapheme_ends("he\xcc\x81llo");  // e + combining acute accent
  ASSERT_TRUE(ends.ok()) << ends.error().display();
  // The ends are byte offsets, not character counts: h ends at 1, e with its two-byte accent at 4,
  // and the last three letters at 5, 6 and 7.
  EXPECT_EQ(*ends, (std::vector<std::size_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(grapheme_ends("")->size(), 0u);
  // A carriage return followed by a line feed forms a single cluster.
  EXPECT_EQ(grapheme_ends("\r\n")->size(), 1u);
  EXPECT_EQ(grapheme_ends("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa")->size(), 1u);  // a flag
}

TEST(Utf8Test, ABufferOfIllFormedBytesIsAConversionError) {
  // The byte 0xff never occurs in well-formed UTF-8, so the conversion must fail; the text given
  // by the callable ends up at the end of the message.
  auto err = utils::buffer_to_string([] { return std::string("ctx"); }, std::string("a\xff"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().display(), "UTF-8 conversion error occured while rendering template: ctx");
}

// Escaping scans sixteen bytes at a time: every special character is found wherever it
// falls against those blocks, next to multi-byte characters too.
TEST(EscapeTest, EverySpecialCharacterIsFoundAtAnyPosition) {
  const std::pair<char, std::string> specials[] = {{'&', "&amp;"},   {'<', "&lt;"},
                                                   {'>', "&gt;"},    {'"', "&quot;"},
                                                   {'\'', "&#x27;"}, {'/', "&#x2F;"}};
  for (const auto& [c, entity] : specials) {
    // The lengths sit around the block size: 15 fills no block, 16 fills exactly one, 17 and 33
    // leave one byte over, and 48 fills three.
    for (std::size_t length : {1u, 15u, 16u, 17u, 33u, 48u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = c;
        // The bytes on both sides must survive unchanged: with length 17 and position 16, the
        // result is sixteen letters followed by the entity.
        std::string expected = std::string(at, 'a') + entity + std::string(length - at - 1, 'a');
        EXPECT_EQ(utils::escape_html(text), expected) << c << " at " << at << " of " << length;
      }
    }
  }
  EXPECT_EQ(utils::escape_html("中文 & English / 混排 <b>\"x\" 'y' 一二三四五六七八九十"),
            "中文 &amp; English &#x2F; 混排 &lt;b&gt;&quot;x&quot; &#x27;y&#x27; 一二三四五六七八九十");
  // Neighbouring specials are each replaced once, and the ampersand of a written entity is not
  // escaped again.
  EXPECT_EQ(utils::escape_html("&&//<<>>"), "&amp;&amp;&#x2F;&#x2F;&lt;&lt;&gt;&gt;");
  EXPECT_EQ(utils::escape_html(""), "");
  // Long texts take another way through: the same result.
  std::string long_text(5000, 'x');
  // The specials stand at the first byte, at 4096 and at the last byte, which leaves 4095 plain
  // bytes between the first two (1 to 4095) and 902 between the others (4097 to 4998).
  long_text[0] = '<';
  long_text[4096] = '&';
  long_text[4999] = '/';
  std::string expected = "&lt;" + std::string(4095, 'x') + "&amp;" + std::string(902, 'x') + "&#x2F;";
  EXPECT_EQ(utils::escape_html(long_text), expected);
}

// A chain of `levels` templates t0 extends t1 extends ... t(levels-1), each defining
// block x as its super() followed by its number.
Entries super_chain(int levels) {
  Entries out;
  for (int i = 0; i < levels; ++i) {
    std::string text;
    // The last template is the root of the chain, so it gets neither an extends tag nor a super()
    // call. With two levels, t0 renders as "1,0,".
    if (i + 1 < levels) text += "{% extends \"t" + std::to_string(i + 1) + "\" %}";
    text += "{% block x %}";
    if (i + 1 < levels) text += "{{ super() }}";
    text += std::to_string(i) + ",{% endblock x %}";
    out.emplace_back("t" + std::to_string(i), text);
  }
  return out;
}

// Each block calls super() before writing its own number, so the root writes first and the output
// counts down from 99. A hundred levels stay below the limit of 256.
TEST(RenderDepthTest, InheritanceWithinTheBoundRenders) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates(super_chain(100)).ok());
  context::Context ctx;
  auto out = v.render("t0", ctx);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out->substr(0, 8), "99,98,97");
}

TEST(RenderDepthTest, DeepInheritanceFailsWithAnErrorInsteadOfTheStack) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates(super_chain(300)).ok());
  context::Context ctx;
  auto out = v.render("t0", ctx);
  ASSERT_FALSE(out.ok());
  // Errors are wrapped on their way out, so the cause is found by following source() to the end.
  // The pointer refers into `out`, which must stay alive while it is used.
  const errors::SourceError* innermost = &out.error();
  while (innermost->source() != nullptr) innermost = innermost->source();
  EXPECT_EQ(innermost->display(),
            "Render nesting exceeds the limit of 256 levels (recursive includes, macro calls or "
            "inheritance?)");
}

// A navigation tree drawn by a recursive macro: each level costs a macro call, a loop and
// a condition.
constexpr const char* kNavMacro =
    "{% macro nav(nodes, depth=0) %}<ul>{% for node in nodes %}<li style=\"{% if depth > 0 %}"
    "{{ depth * 12 }}px{% else %}0{% endif %}\">{{ node.title }}{% if node.children %}"
    "{{ self::nav(nodes=node.children, depth=depth + 1) }}{% endif %}</li>{% endfor %}</ul>"
    "{% endmacro nav %}";

Value chain_tree(int levels) {
  Value tree(Array{});
  // Building runs from the deepest node outwards, because each node takes the tree made so far as
  // its children. With two levels, n1 is made first and n0 then wraps it.
  for (int i = levels - 1; i >= 0; --i) {
    Object node{{"title", "n" + std::to_string(i)}};
    // The tree is empty only on the first pass, so the deepest node gets no "children" key, and
    // that ends the macro's recursion. The moved-from tree is replaced on the next line.
    if (tree.as_array()->size() > 0) node["children"] = std::move(tree);
    tree = Value(Array{Value(std::move(node))});
  }
  return tree;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one byte after each match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs `body` on a thread with a stack of `bytes`, as the server's render threads are.
void on_stack_of(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so this lambda captures nothing and gets the
  // body through its void pointer.
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  // The thread only borrows `body`, which is valid because the join below waits for it. A failed
  // assertion here returns from this helper alone, not from the calling test.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Only the macro calls count towards the limit of 256, not the loop and condition at each level,
// so 200 levels must fit.
TEST(RenderDepthTest, ANavigationTreeTwoHundredLevelsDeepRenders) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates({{"page.html",
                                    "{% import \"m.html\" as m %}{{ m::nav(nodes=tree) }}"},
                                   {"m.html", kNavMacro}})
                  .ok());
  context::Context ctx;
  ctx.insert("tree", chain_tree(200));
  auto out = v.render("page.html", ctx);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(count(*out, "<ul>"), 200u);
  // Depth starts at 0, so the innermost of 200 levels has depth 199 and an indent of 199 * 12 =
  // 2388 pixels.
  EXPECT_NE(out->find("<li style=\"2388px\">n199</li>"), std::string::npos);
}

// The macro's condition n >= 0 holds on every call, since n starts at 0 and only grows; nothing
// but a bound of the renderer can end the recursion.
TEST(RenderDepthTest, ARunawayRecursionFailsCleanlyWhateverTheStack) {
  Vellet v;
  ASSERT_TRUE(v.add_raw_templates(
                   {{"page.html", "{% import \"m.html\" as m %}{{ m::f(n=0) }}"},
                    {"m.html",
                     "{% macro f(n) %}{% for x in [1] %}{% if n >= 0 %}{{ self::f(n=n + 1) }}"
                     "{% endif %}{% endfor %}{% endmacro f %}"}})
                  .ok());
  context::Context ctx;
  const std::string limit =
      "Render nesting exceeds the limit of 256 levels (recursive includes, macro calls or "
      "inheritance?)";
  constexpr std::string_view kExpressionLimit =
      "Expression nesting exceeds the limit of 512 levels";
  // On a roomy stack the count of calls ends it; on a small one, the stack's room.
  for (std::size_t stack : {std::size_t{64} << 20, std::size_t{1} << 20}) {
    std::string innermost_text;
    bool failed = false;
    // The result dies with the thread's function, so the cause is copied out as text. Reading it
    // afterwards needs no lock, as on_stack_of joins the thread before returning. If the thread
    // never starts, `failed` stays false and the check below reports it.
    on_stack_of(stack, [&] {
      auto out = v.render("page.html", ctx);
      failed = !out.ok();
      if (!failed) return;
      const errors::SourceError* innermost = &out.error();
      while (innermost->source() != nullptr) innermost = innermost->source();
      innermost_text = innermost->display();
    });
    EXPECT_TRUE(failed) << stack;
    // Which of the two bounds a small stack meets first depends on where it runs short.
    if (stack > (std::size_t{8} << 20) || innermost_text != kExpressionLimit) {
      EXPECT_EQ(innermost_text, limit) << stack;
    }
  }
}

TEST(RenderThreadsTest, OneRegistryAndContextServeManyThreadsAtOnce) {
  Vellet v;
  ASSERT_TRUE(
      v.add_raw_templates(
           {{"page.html",
             "{% import \"m.html\" as m %}{% for x in items %}{{ m::item(x=x) }}"
             "{% endfor %}"},
            {"m.html", "{% macro item(x) %}<{{ x.name }}:{{ loop_free }}>{% endmacro item %}"}})
          .ok());
  context::Context ctx;
  Array items;
  for (int i = 0; i < 50; ++i) items.push_back(Value(Object{{"name", "n" + std::to_string(i)}}));
  ctx.insert("items", Value(std::move(items)));
  ctx.insert("loop_free", "&");
  // This render on the main thread, before any other thread starts, sets the text that all 400
  // later renders (8 threads, 50 each) are compared with.
  std::string expected = *v.render("page.html", ctx);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the vector keeps its size
  // while they run.
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto out = v.render("page.html", ctx);
        if (!out.ok() || *out != expected) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
  // Comparing renders with each other would miss an error they share, so this checks the text
  // itself: the macro reads loop_free from the context without being passed it, and the value is
  // escaped.
  EXPECT_NE(expected.find("<n49:&amp;>"), std::string::npos);
}

// Each render starts with room for the template's last output: whether the next page is
// far larger, far smaller or fails, what comes out is what a first render would give.
TEST(RenderBufferTest, OutputsDoNotDependOnTheRenderBefore) {
  const Entries templates = {{"page.html", "{% for x in items %}<p>{{ x }}</p>{% endfor %}"}};
  auto context_of = [](int count, std::string item) {
    context::Context ctx;
    Array items;
    for (int i = 0; i < count; ++i) items.push_back(Value(item));
    ctx.insert("items", Value(std::move(items)));
    return ctx;
  };
  // A new registry for each call means no earlier output can influence the buffer, which makes its
  // result the reference.
  auto fresh = [&](const context::Context& ctx) {
    Vellet v;
    EXPECT_TRUE(v.add_raw_templates(templates).ok());
    return v.render("page.html", ctx);
  };
  Vellet reused;
  ASSERT_TRUE(reused.add_raw_templates(templates).ok());
  // The order matters, as each case inherits the size left by the one before. The first writes
  // 20,000 * 23 = 460,000 bytes, for which Renderer::render would next reserve 488,750, while the
  // second page needs only 12. The ill-formed byte makes the fourth fail, and a failure leaves the
  // stored size as it was.
  const struct {
    int count;
    std::string item;
  } cases[] = {{20000, "large & wide"}, {1, "small"}, {0, ""}, {3, "bad \xff byte"},
               {50000, "<larger still>"}, {2, "small again"}};
  for (const auto& c : cases) {
    context::Context ctx = context_of(c.count, c.item);
    auto expected = fresh(ctx);
    auto got = reused.render("page.html", ctx);
    // Success or failure must agree before either result is opened, since the branches below read
    // both sides as the same kind.
    ASSERT_EQ(got.ok(), expected.ok()) << c.count << " x " << c.item;
    if (got.ok()) {
      EXPECT_EQ(*got, *expected) << c.count << " x " << c.item;
    } else {
      EXPECT_EQ(got.error().display(), expected.error().display());
    }
  }
}

}  // namespace
}  // namespace vellet::renderer
