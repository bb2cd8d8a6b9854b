/*
 * Pins down how a publication state looks in JSON and in storage, how the slots of an active
 * record change state, and which SQL an insert produces. The slot and insert tests build on a_doc,
 * a fixed doc record. SQL and error texts are compared literally, so a change of wording in the
 * code under test fails here.
 */
#include "db/entity.hpp"

#include <gtest/gtest.h>

#include "note-entity/entity/doc.hpp"
#include "note-entity/entity/publish.hpp"
#include "note-entity/model/publish.hpp"

namespace zeva_dizadu {
namespace {

using model::publish::PublishState;
namespace doc = entity::doc;

TEST(PublishStateJson, WritesAndReadsTheTwoTexts) {
  EXPECT_EQ(nlohmann::json(PublishState::Private), "private");
  EXPECT_EQ(nlohmann::json(PublishState::Read), "read");
  EXPECT_EQ(nlohmann::json("read").get<PublishState>(), PublishState::Read);
  EXPECT_EQ(nlohmann::json("private").get<PublishState>(), PublishState::Private);
}

TEST(PublishStateJson, RefusesOtherTextsAndOtherKinds) {
  try {
    (void)nlohmann::json("Read").get<PublishState>();
    FAIL() << "a capital letter was accepted";
  } catch (const nlohmann::json::other_error& e) {
    // The library puts its own prefix before the message in what(), so the text is searched for
    // rather than compared whole.
    EXPECT_NE(
        std::string(e.what()).find(R"(unknown publish state "Read", expected "private" or "read")"),
        std::string::npos)
        << e.what();
  }
  for (const auto& wrong : {nlohmann::json(1), nlohmann::json(true), nlohmann::json::array()}) {
    EXPECT_THROW((void)wrong.get<PublishState>(), nlohmann::json::type_error) << wrong;
  }
}

TEST(PublishStateStored, ZeroAndOneOnly) {
  EXPECT_EQ(db::Value(PublishState::Read), db::Value(1));
  EXPECT_EQ(*db::from_value<PublishState>(db::Value(0), "state"), PublishState::Private);
  // 2 is the first value above the stored range 0 to 1, so from_stored gives nullopt, and the
  // error names the enum by its kName.
  auto two = db::from_value<PublishState>(db::Value(2), "state");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().one_line(), "Type Error: unexpected value for PublishState enum: 2");
}

doc::Model a_doc() {
  // The initialisers follow the doc columns by position: the eighth is data, an empty object, and
  // the ninth is latest, 0. Tests below rely on both.
  return doc::Model{"n@1", "n", 1, 0, "z", "", "note", nlohmann::json::object(), 0, "", "", "", ""};
}

TEST(ActiveModel, RecordConvertsToUnchangedSlotsThatTakeEmpties) {
  doc::ActiveModel active = a_doc().into_active_model();
  EXPECT_EQ(active.get(doc::Column::Title).state, db::ActiveState::Unchanged);
  // Taking hands out the slot's previous state and value and leaves NotSet behind; a later set
  // fills the slot again.
  const db::ActiveValue taken = active.take(doc::Column::Latest);
  EXPECT_EQ(taken.state, db::ActiveState::Unchanged);
  EXPECT_EQ(taken.value, db::Value(0));
  EXPECT_EQ(active.get(doc::Column::Latest).state, db::ActiveState::NotSet);
  active.set(doc::Column::Latest, 1);
  EXPECT_EQ(active.get(doc::Column::Latest).state, db::ActiveState::Set);
}

TEST(ActiveModel, InsertOfARecordWritesEveryColumnInOrder) {
  auto statement = db::insert(a_doc()).build(db::Backend::Sqlite);
  ASSERT_TRUE(statement.ok());
  EXPECT_EQ(statement->sql,
            R"(INSERT INTO "doc" ("id_key", "id", "create_at", "fork_from", "zone_id", "path_id", )"
            R"("category", "data", "latest", "title", "summary", "source", "version") VALUES )"
            R"((?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
  // Index 7 is data, bound as JSON text. Index 9 is the title, whose empty string is still
  // written.
  EXPECT_EQ(statement->values.at(7), db::Value("{}"));
  EXPECT_EQ(statement->values.at(9), db::Value(""));
}

TEST(ActiveModel, InsertWritesOnlyPresentSlotsAndRefusesMixedRecords) {
  doc::ActiveModel partial;
  partial.set(doc::Column::IdKey, "a@1");
  partial.set(doc::Column::Title, "t");
  auto statement = db::insert(partial).build(db::Backend::Postgres);
  ASSERT_TRUE(statement.ok());
  EXPECT_EQ(statement->sql, R"(INSERT INTO "doc" ("id_key", "title") VALUES (:p1, :p2))");

  // One record has two columns set and the other thirteen, so a single column list cannot serve
  // both.
  auto mixed =
      db::insert(std::vector{partial, a_doc().into_active_model()}).build(db::Backend::Sqlite);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().one_line(),
            "Custom Error: records of one insert have different columns set");
}

TEST(Entity, ColumnNamesAreTheirIdentifierTexts) {
  EXPECT_EQ(iden(doc::Column::IdKey), "id_key");
  EXPECT_EQ(iden(entity::publish::Column::ConfigMarkdown), "config_markdown");
  EXPECT_EQ(iden(entity::publish::Entity{}), "publish");
  EXPECT_EQ(column_of(doc::PrimaryKey::IdKey), doc::Column::IdKey);
}

}  // namespace
}  // namespace zeva_dizadu
