/*
 * Declares a small table with its record, column list and enum, then checks that this one list
 * drives inserts, row reads and selects. A record is turned into a statement by `db::insert`, the
 * statement's values are wrapped in a row under the column names, and `from_row` must rebuild an
 * equal record. The checks run without a database: rows are made by hand and statements are only
 * built. The column enum and the list must stay in the same order, because the enum value is used
 * as an index into the list.
 */
#include "db/entity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kiv_test_entity {

// Stored as 0 and 1. A new enumerator also needs the upper bound in `from_stored` raised, or its
// rows stop reading.
enum class Mood { Calm, Glad };

}  // namespace kiv_test_entity

// This specialization must stand before the first use of `StoredEnum<Mood>`, which the field list
// below needs for the `mood` member.
template <>
struct db::StoredEnum<kiv_test_entity::Mood> {
  static constexpr std::string_view kName = "Mood";
  static int16_t to_stored(kiv_test_entity::Mood m) { return static_cast<int16_t>(m); }
  static std::optional<kiv_test_entity::Mood> from_stored(int16_t v) {
    // The range is checked before the cast, so a stored 2 gives nullopt instead of a `Mood` that
    // has no enumerator.
    if (v < 0 || v > 1) return std::nullopt;
    return static_cast<kiv_test_entity::Mood>(v);
  }
};

// A table written the way the entity modules write theirs, with one field of every type.
namespace kiv_test_entity {

// The order matters: each enumerator's value is the index of its row in `Entity::kColumns`, so
// `Width` is 5 and its row is the sixth.
enum class Column { Id, Size, Small, Tiny, Depth, Width, At, Data, Mood, Note };

// Declared ahead because `Model` names `ActiveModel<Entity>` in a signature, while `Entity` needs
// the complete `Model` for its member pointers.
struct Entity;
using ActiveModel = db::ActiveModel<Entity>;

struct Model {
  std::string id;
  int64_t size = 0;
  int16_t small = 0;
  uint8_t tiny = 0;
  uint16_t depth = 0;
  uint32_t width = 0;
  db::UtcDateTime at;
  nlohmann::json data;
  kiv_test_entity::Mood mood = Mood::Calm;
  // The optional is what makes the column nullable; no flag in the field list says so.
  std::optional<std::string> note;

  ActiveModel into_active_model() const;
  static base::Result<Model> from_row(const db::Row& row);
  bool operator==(const Model&) const = default;
};

struct Entity {
  static constexpr std::string_view kTable = "thing";
  using Column = kiv_test_entity::Column;
  using Model = kiv_test_entity::Model;
  // The column type and nullability come from the member pointer, so a row gives just the
  // enumerator, the SQL name and extras such as `kUnique`.
  static constexpr std::array kColumns{
      db::field<&Model::id>(Column::Id, "id"),
      db::field<&Model::size>(Column::Size, "size"),
      db::field<&Model::small>(Column::Small, "small"),
      db::field<&Model::tiny>(Column::Tiny, "tiny", db::kUnique),
      db::field<&Model::depth>(Column::Depth, "depth"),
      db::field<&Model::width>(Column::Width, "width"),
      db::field<&Model::at>(Column::At, "at"),
      db::field<&Model::data>(Column::Data, "data"),
      db::field<&Model::mood>(Column::Mood, "mood"),
      db::field<&Model::note>(Column::Note, "note"),
  };
};
// Passing the last enumerator lets the check catch a row missing at the end; a column added after
// `Note` must be named here instead.
static_assert(db::in_column_order(Entity::kColumns, Column::Note));

constexpr std::string_view iden(Entity) { return Entity::kTable; }
constexpr std::string_view iden(Column c) { return db::column_name<Entity>(c); }

// Defined out of the class because the template needs `Entity` complete, which it is not where
// `Model` is declared.
inline ActiveModel Model::into_active_model() const { return db::active_model<Entity>(*this); }
inline base::Result<Model> Model::from_row(const db::Row& row) {
  return db::read_model<Entity>(row);
}

// A view of two columns, named through the table's columns.
struct Label {
  std::string id;
  std::optional<std::string> note;
};
// No SQL names are given here: they are found through `Column`, so a renamed table column carries
// over to the view.
constexpr std::array kLabelFields{db::field<&Label::id>(Column::Id),
                                  db::field<&Label::note>(Column::Note)};

namespace {

using namespace std::chrono_literals;

// Names and cells are matched by position, so both vectors must have the same length and order.
db::Row row_of(std::vector<std::string> names, std::vector<db::Value> cells) {
  return db::Row(std::make_shared<const std::vector<std::string>>(std::move(names)),
                 std::move(cells));
}

// Values sit at the edges of their types: 2^40 does not fit 32 bits, and 255, 65535 and 4294967295
// are the unsigned maxima, so a narrowing or a wrong sign on the way would show. The JSON keys are
// given as b, a to make the sorted output visible.
Model a_model() {
  return Model{
      .id = "t1",
      .size = int64_t{1} << 40,
      .small = -3,
      .tiny = 255,
      .depth = 65535,
      .width = 4294967295u,
      .at = db::UtcDateTime{std::chrono::sys_days{std::chrono::year{2022} / 12 / 26}} + 500ms,
      .data = {{"b", 1}, {"a", nullptr}},
      .mood = Mood::Glad,
      .note = std::nullopt};
}

// The row a back end gives for the record's insert: its columns by name, its values.
db::Row row_of_insert(const Model& model) {
  auto statement = db::insert(model).build(db::Backend::Sqlite);
  EXPECT_TRUE(statement.ok());
  std::vector<std::string> names;
  for (const auto& c : Entity::kColumns) names.emplace_back(c.name);
  return row_of(std::move(names), statement->values);
}

TEST(FieldTable, NamesIndexTheTableAndTypesComeFromTheMembers) {
  EXPECT_EQ(iden(Column::Width), "width");
  EXPECT_EQ(iden(Column::Note), "note");
  const std::pair<Column, db::FieldType> types[] = {
      {Column::Id, db::FieldType::String},           {Column::Size, db::FieldType::BigInteger},
      {Column::Small, db::FieldType::SmallInteger},  {Column::Tiny, db::FieldType::TinyUnsigned},
      {Column::Depth, db::FieldType::SmallUnsigned}, {Column::Width, db::FieldType::Unsigned},
      {Column::At, db::FieldType::Timestamp},      {Column::Data, db::FieldType::Json},
      {Column::Mood, db::FieldType::Enum16},         {Column::Note, db::FieldType::String},
  };
  for (const auto& [column, type] : types) {
    // Indexing by the enum value is itself under test: a shifted list would return another
    // column's type.
    const db::ColumnInfo& info = Entity::kColumns[static_cast<size_t>(column)];
    EXPECT_EQ(info.type, type) << info.name;
    EXPECT_EQ(info.unique, column == Column::Tiny) << info.name;
    EXPECT_EQ(info.not_null, column != Column::Note) << info.name;
  }
}

TEST(FieldTable, OrderCheckRefusesMissingExtraAndSwappedRows) {
  // Three rows are the right number for a last column of `Small`, so only the order is wrong:
  // `Small` sits at index 1 but has the value 2.
  constexpr std::array kSwapped{db::field<&Model::id>(Column::Id, "id"),
                                db::field<&Model::small>(Column::Small, "small"),
                                db::field<&Model::size>(Column::Size, "size")};
  // Two rows where a last column of `Small`, value 2, calls for three.
  constexpr std::array kShort{db::field<&Model::id>(Column::Id, "id"),
                              db::field<&Model::size>(Column::Size, "size")};
  EXPECT_FALSE(db::in_column_order(kSwapped, Column::Small));
  EXPECT_FALSE(db::in_column_order(kShort, Column::Small));
  // `Mood` has the value 8 and so calls for nine rows; the tenth, `Note`, is the extra one.
  EXPECT_FALSE(db::in_column_order(Entity::kColumns, Column::Mood));
}

TEST(FieldTable, RecordInsertsInColumnOrderAndReadsBackFromItsRow) {
  const Model model = a_model();
  auto statement = db::insert(model).build(db::Backend::Sqlite);
  ASSERT_TRUE(statement.ok());
  EXPECT_EQ(statement->sql,
            R"(INSERT INTO "thing" ("id", "size", "small", "tiny", "depth", "width", "at", )"
            R"("data", "mood", "note") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
  // The cells are in storage form: the time is text with its milliseconds, the JSON is text with
  // sorted keys, `Glad` is 1 and the empty note is a NULL.
  EXPECT_EQ(statement->values, (std::vector<db::Value>{"t1", int64_t{1} << 40, -3, 255, 65535,
                                                       4294967295u, "2022-12-26T00:00:00.500+00:00",
                                                       R"({"a":null,"b":1})", 1, db::Value()}));
  auto back = Model::from_row(row_of_insert(model));
  ASSERT_TRUE(back.ok()) << back.error().one_line();
  EXPECT_EQ(*back, model);
  // The second pass covers the nullable column with a value in it, since the first one only
  // carried NULL.
  Model noted = model;
  noted.note = "n";
  EXPECT_EQ(*Model::from_row(row_of_insert(noted)), noted);
}

TEST(FieldTable, ReadsByNameWhateverTheRowOrderAndFailsOnTheFirstBadField) {
  // The cells come in another order than the fields and with a column "x" that no field asks for,
  // which is ignored.
  auto view = db::read_fields(row_of({"note", "x", "id"}, {db::Value(), 1, "t1"}), kLabelFields);
  ASSERT_TRUE(view.ok()) << view.error().one_line();
  EXPECT_EQ(view->id, "t1");
  EXPECT_EQ(view->note, std::nullopt);

  struct Bad {
    db::Row row;
    const char* error;
  };
  // Fields are read in the order of `kLabelFields`. In the last case both cells are wrong, and the
  // error names "id" because it is read first.
  const Bad bad[] = {
      {row_of({"id"}, {"t1"}), R"(Query Error: no column "note" in the result row)"},
      {row_of({"id", "note"}, {7, "n"}), R"(Type Error: column "id" holds integer, expected text)"},
      {row_of({"id", "note"}, {db::Value(), 7}),
       R"(Type Error: column "id" holds NULL, expected text)"},
  };
  for (const Bad& b : bad) {
    auto read = db::read_fields(b.row, kLabelFields);
    ASSERT_FALSE(read.ok()) << b.error;
    EXPECT_EQ(read.error().one_line(), b.error);
  }

  db::Row row = row_of_insert(a_model());
  std::vector<std::string> names;
  std::vector<db::Value> cells;
  // Rebuilds a valid row with only the mood cell changed to 2, one past the last stored value, so
  // the failure can come from nothing else.
  for (size_t i = 0; i < row.size(); ++i) {
    names.emplace_back(row.name(i));
    cells.push_back(iden(Column::Mood) == row.name(i) ? db::Value(2) : row.at(i));
  }
  auto mood = Model::from_row(row_of(names, cells));
  ASSERT_FALSE(mood.ok());
  EXPECT_EQ(mood.error().one_line(), "Type Error: unexpected value for Mood enum: 2");
}

TEST(FieldTable, ViewSelectsExactlyItsColumns) {
  auto statement = db::select_fields(Entity{}, kLabelFields)
                       .where(db::eq(Column::Id, "t1"))
                       .build(db::Backend::MySql);
  ASSERT_TRUE(statement.ok());
  // The value "t1" appears as a placeholder and not in the SQL text; the names take the backticks
  // of this back end.
  EXPECT_EQ(statement->sql, "SELECT `id`, `note` FROM `thing` WHERE `id` = :p1");
}

}  // namespace
}  // namespace kiv_test_entity
