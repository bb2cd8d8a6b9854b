/*
 * Checks the shared handle with a small loader whose single template's text tells which set a
 * reader got. The cases go from an empty slot through replacement and failed loads to renders
 * running beside swaps. They rely on a taken set staying alive and unchanged after init replaces
 * it.
 */
#include "tpls/vellet/shared_vellet.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tpls/testing/memory_embed.hpp"
#include "tpls/text/load.hpp"

namespace {

using tpls::testing::MemoryEmbed;
using tpls::vellet::SharedVellet;

// A source of one template "a.html" with the given text.
class OneTemplate final : public tpls::text::LoadTpls {
 public:
  explicit OneTemplate(std::string text) : set_({{"a.html", std::move(text)}}) {}
  base::Result<vellet::Vellet> load_with_assets(const base::embed::Embed* assets) const override {
    return tpls::text::load_embed(set_, assets, "tpls::vellet::shared_vellet_test");
  }

 private:
  MemoryEmbed set_;
};

std::string render(const vellet::Vellet& set) { return *set.render("a.html", {}); }

TEST(SharedVelletTest, EmptyUntilInitialised) {
  SharedVellet shared;
  auto none = shared.try_vellet();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().one_line(), "templates not initialize");
  shared.init(*OneTemplate("one").load_with_assets(nullptr));
  ASSERT_TRUE(shared.try_vellet().ok());
}

TEST(SharedVelletTest, ReadersKeepTheSetTheyTookAndCopiesShareTheSlot) {
  auto shared = SharedVellet::create_from_loader(OneTemplate("first"));
  ASSERT_TRUE(shared.ok());
  SharedVellet copy = *shared;
  // `taken` owns a share of the first set, so the init below cannot free it, and it still renders
  // "first".
  auto taken = *copy.try_vellet();
  shared->init(*OneTemplate("second").load_with_assets(nullptr));
  EXPECT_EQ(render(*taken), "first");
  EXPECT_EQ(render(**copy.try_vellet()), "second");
}

TEST(SharedVelletTest, AFailedLoadBuildsNothing) {
  // The `if` has no condition, so parsing fails and the loader's error comes back.
  auto broken = SharedVellet::create_from_loader(OneTemplate("{% if %}"));
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().one_line().starts_with("Failed to parse 'a.html'"));
  // The manifest is valid JSON without its required field, so the asset set fails the load, not
  // the template.
  MemoryEmbed assets({{"assets-manifest.json", "{}"}});
  auto bad_assets = SharedVellet::create_from_loader_with_assets(OneTemplate("x"), assets);
  ASSERT_FALSE(bad_assets.ok());
  EXPECT_TRUE(
      bad_assets.error().one_line().starts_with("invalid assets manifest format: missing field"));
}

TEST(SharedVelletTest, RendersWhileAnotherThreadSwaps) {
  SharedVellet shared = *SharedVellet::create_from_loader(OneTemplate("a"));
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      std::string out = render(**shared.try_vellet());
      ASSERT_TRUE(out == "a" || out == "b") << out;
    }
  });
  // Even steps store "b" and odd ones "a", so the reader may see either text but nothing else.
  for (int i = 0; i < 200; ++i)
    shared.init(*OneTemplate(i % 2 ? "a" : "b").load_with_assets(nullptr));
  // The reader uses `shared` by reference, so it must finish before the test returns.
  reader.join();
}

}  // namespace
