/*
 * Moves a publication between request forms, rows of the `publish` table and JSON, and runs the
 * statements of one zone's service on it. A form turns into an UPDATE of just its present members,
 * whereas `add` fills a whole row and puts defaults where the form is silent. The key inside
 * `config_html` takes its own path: carried over from the stored row on update, taken out of the
 * copy that is logged. Lookups and updates are tied to the service's zone, with `fetch_details` as
 * the exception.
 */
#include "note-app/publish/publish.hpp"

#include <array>
#include <chrono>

#include "base/utils.hpp"
#include "note-app/publish/git_key.hpp"
#include "note-app/zone/zone.hpp"
#include "note-entity/entity/publish.hpp"

namespace roro_vor::publish::publish {
namespace {

namespace v = tpls::validate;
namespace p = zeva_dizadu::entity::publish;
using p::Column;

// One page of the list; one row more is read to learn whether another page follows.
constexpr uint64_t kPageSize = 100;

// `entity_select` and `from_row` both use this list, so the columns asked for and the columns read
// cannot drift apart. `slug` can be written but is not read back.
constexpr std::array kDetailsFields{
    db::field<&PublishDetails::id>(Column::Id),
    db::field<&PublishDetails::update_at>(Column::UpdateAt),
    db::field<&PublishDetails::zone_id>(Column::ZoneId),
    db::field<&PublishDetails::state>(Column::State),
    db::field<&PublishDetails::title>(Column::Title),
    db::field<&PublishDetails::logo>(Column::Logo),
    db::field<&PublishDetails::navs>(Column::Navs),
    db::field<&PublishDetails::toc>(Column::Toc),
    db::field<&PublishDetails::summary>(Column::Summary),
    db::field<&PublishDetails::fork_note>(Column::ForkNote),
    db::field<&PublishDetails::config_html>(Column::ConfigHtml),
    db::field<&PublishDetails::config_pdf>(Column::ConfigPdf),
    db::field<&PublishDetails::config_markdown>(Column::ConfigMarkdown),
};

constexpr std::array kListFields{
    db::field<&PublishListItem::id>(Column::Id),
    db::field<&PublishListItem::state>(Column::State),
    db::field<&PublishListItem::update_at>(Column::UpdateAt),
    db::field<&PublishListItem::title>(Column::Title),
    db::field<&PublishListItem::summary>(Column::Summary),
};

// Used for reading the row only: `fetch_state` names its column itself, so a field added here must
// be added to that SELECT too.
constexpr std::array kStateFields{db::field<&SelectState::state>(Column::State)};

struct StoredConfigHtml {
  nlohmann::json config_html;
  static base::Result<StoredConfigHtml> from_row(const db::Row& row) {
    static constexpr std::array kFields{
        db::field<&StoredConfigHtml::config_html>(Column::ConfigHtml)};
    return db::read_fields(row, kFields);
  }
};

// An absent value leaves its column out of the UPDATE, so the stored value survives; a present but
// empty one, such as a title of "", overwrites it.
template <class T>
void set_if(db::Update& update, Column column, const std::optional<T>& value) {
  if (value) update.set(column, db::Value(*value));
}

template <class T>
void put_if(nlohmann::ordered_json& j, const char* name, const std::optional<T>& value) {
  if (value) j[name] = *value;
}

db::Cond in_zone(const std::string& zone_id) { return db::eq(Column::ZoneId, zone_id); }

}  // namespace

const v::Schema<UpdateForm2>& UpdateForm2::schema() {
  static const auto s = v::Schema<UpdateForm2>("UpdateForm2")
                            .field("slug", &UpdateForm2::slug)
                            .field("title", &UpdateForm2::title)
                            .field("logo", &UpdateForm2::logo)
                            .field("navs", &UpdateForm2::navs)
                            .field("toc", &UpdateForm2::toc)
                            .field("summary", &UpdateForm2::summary)
                            .field("fork_note", &UpdateForm2::fork_note)
                            .field("config_html", &UpdateForm2::config_html)
                            .field("config_pdf", &UpdateForm2::config_pdf)
                            .field("config_markdown", &UpdateForm2::config_markdown)
                            .field("state", &UpdateForm2::state);
  return s;
}

// Callers have to add the conditions, as `Publish::update` does with id and zone; executed as it
// is, the statement would change every row.
db::Update UpdateForm2::entity_update() const {
  db::Update update{db::Iden(p::Entity{})};
  // Set without a check, so the UPDATE has a column to assign even when the form came in empty.
  update.set(Column::UpdateAt, db::Value(update_at));
  set_if(update, Column::Slug, slug);
  set_if(update, Column::Title, title);
  set_if(update, Column::Logo, logo);
  set_if(update, Column::Navs, navs);
  set_if(update, Column::Toc, toc);
  set_if(update, Column::Summary, summary);
  set_if(update, Column::ForkNote, fork_note);
  set_if(update, Column::ConfigHtml, config_html);
  set_if(update, Column::ConfigPdf, config_pdf);
  set_if(update, Column::ConfigMarkdown, config_markdown);
  set_if(update, Column::State, state);
  return update;
}

nlohmann::ordered_json loggable(const UpdateForm2& form) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["update_at"] = zone::zone::rfc3339_utc(form.update_at);
  put_if(j, "slug", form.slug);
  put_if(j, "title", form.title);
  put_if(j, "logo", form.logo);
  put_if(j, "navs", form.navs);
  put_if(j, "toc", form.toc);
  put_if(j, "summary", form.summary);
  put_if(j, "fork_note", form.fork_note);
  if (form.config_html) {
    // Handled apart from `put_if`, which would log the key in plain. Redacting works on a copy
    // because the form still needs its key when the row is written.
    nlohmann::json shown = *form.config_html;
    git_key::redact(shown);
    j["config_html"] = shown;
  }
  put_if(j, "config_pdf", form.config_pdf);
  put_if(j, "config_markdown", form.config_markdown);
  if (form.state) j["state"] = nlohmann::json(*form.state);
  return j;
}

base::Result<PublishDetails> PublishDetails::from_row(const db::Row& row) {
  return db::read_fields(row, kDetailsFields);
}

db::Select PublishDetails::entity_select() {
  return db::select_fields(p::Entity{}, kDetailsFields);
}

// The members are spelled out here and not taken from `kDetailsFields`, so a new column needs an
// entry in both places.
void to_json(nlohmann::json& j, const PublishDetails& d) {
  j = nlohmann::json{{"id", d.id},
                     {"update_at", zone::zone::rfc3339_utc(d.update_at)},
                     {"zone_id", d.zone_id},
                     {"state", d.state},
                     {"title", d.title},
                     {"logo", d.logo},
                     {"navs", d.navs},
                     {"toc", d.toc},
                     {"summary", d.summary},
                     {"fork_note", d.fork_note},
                     {"config_html", d.config_html},
                     {"config_pdf", d.config_pdf},
                     {"config_markdown", d.config_markdown}};
}

base::Result<PublishListItem> PublishListItem::from_row(const db::Row& row) {
  return db::read_fields(row, kListFields);
}

db::Select PublishListItem::entity_select() { return db::select_fields(p::Entity{}, kListFields); }

void to_json(nlohmann::json& j, const PublishListItem& item) {
  j = nlohmann::json{{"id", item.id},
                     {"state", item.state},
                     {"update_at", zone::zone::rfc3339_utc(item.update_at)},
                     {"title", item.title},
                     {"summary", item.summary}};
}

const v::Schema<ListArgs>& ListArgs::schema() {
  static const auto s = v::Schema<ListArgs>("ListArgs").field("cursor", &ListArgs::cursor);
  return s;
}

base::Result<SelectState> SelectState::from_row(const db::Row& row) {
  return db::read_fields(row, kStateFields);
}

// Takes neither `state` nor `update_at` from the form. The id is made here, which lets the call
// return it without reading the row back.
base::Result<std::string> Publish::add(const UpdateForm2& form) {
  p::Model row;
  row.id = base::utils::kiv_nanoid();
  // Read once, so `create_at` and `update_at` are equal on a new row; `delete_at` gets the same
  // instant as a count of milliseconds while `deleted` is 0.
  const db::UtcDateTime now = db::utc_now();
  row.create_at = now;
  row.update_at = now;
  row.deleted = 0;
  row.delete_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  row.zone_id = zone_id_;
  row.state = PublishState::Private;
  row.slug = form.slug.value_or("");
  row.title = form.title.value_or("");
  // Members that were not sent get an empty container, `{}` for the logo and the configurations
  // and `[]` for `navs` and `toc`, not null.
  row.logo = form.logo.value_or(nlohmann::json::object());
  row.navs = form.navs.value_or(nlohmann::json::array());
  row.toc = form.toc.value_or(nlohmann::json::array());
  row.summary = form.summary.value_or("");
  row.fork_note = form.fork_note.value_or("");
  row.config_html = form.config_html.value_or(nlohmann::json::object());
  // The mask names no key: a new publication that was sent one stores none.
  if (git_key::stored_key(row.config_html) == git_key::kMask) git_key::redact(row.config_html);
  row.config_pdf = form.config_pdf.value_or(nlohmann::json::object());
  row.config_markdown = form.config_markdown.value_or(nlohmann::json::object());
  KIV_TRY(db_.execute(db::insert(row)));
  return row.id;
}

// `form` is taken by value because the key may be written into its `config_html` first. A form
// without `config_html` skips the extra read.
base::Status Publish::update(std::string_view id, UpdateForm2 form) {
  // Clients send `config_html` whole, with the mask they were shown (or no key) in place
  // of the key: the stored key is carried over instead of being lost.
  if (form.config_html && git_key::wants_stored_key(*form.config_html)) {
    auto stored =
        KIV_TRY(db_.fetch_one<StoredConfigHtml>(db::Select(p::Entity{})
                                                    .column(Column::ConfigHtml)
                                                    .where(db::eq(Column::Id, std::string(id)))
                                                    .where(in_zone(zone_id_))
                                                    .limit(1)));
    std::optional<std::string> key;
    if (stored) key = git_key::stored_key(stored->config_html);
    // Three outcomes: a stored key goes back into the form; with none stored, a mask is removed,
    // since writing it would save the mask text as if it were a key; with none stored and no mask,
    // the form is written as it came.
    if (key && !key->empty()) {
      git_key::restore(*form.config_html, std::move(*key));
    } else if (git_key::stored_key(*form.config_html) == git_key::kMask) {
      git_key::redact(*form.config_html);
    }
  }
  // The number of changed rows is not looked at: an id that is unknown or belongs to another zone
  // also ends in success.
  KIV_TRY(db_.execute(
      form.entity_update().where(db::eq(Column::Id, std::string(id))).where(in_zone(zone_id_))));
  return {};
}

base::Result<std::optional<PublishDetails>> Publish::fetch(std::string_view id) {
  return db_.fetch_one<PublishDetails>(PublishDetails::entity_select()
                                           .where(db::eq(Column::Id, std::string(id)))
                                           .where(in_zone(zone_id_))
                                           .limit(1));
}

// With 250 publications, the first call reads 101 rows, keeps 100 and hands out "offset:100"; the
// second does the same from there and hands out "offset:200"; the third reads the last 50 and sets
// no cursor. A cursor that cannot be parsed ends the call before the query.
base::Result<base::list::PageList<PublishListItem>> Publish::publish_list(const ListArgs& args) {
  auto cursor = KIV_TRY(base::list::PageCursor::create(args.cursor.value_or("")));
  auto rows =
      KIV_TRY(db_.fetch_all<PublishListItem>(PublishListItem::entity_select()
                                                 .where(in_zone(zone_id_))
                                                 .order_by(Column::UpdateAt, db::Order::Desc)
                                                 .limit(kPageSize + 1)
                                                 .offset(cursor.offset())));
  base::list::PageList<PublishListItem> page;
  // Exactly 100 rows mean nothing follows, so the comparison has to be strict; the surplus row is
  // dropped here and read again for the next page.
  if (rows.size() > kPageSize) {
    rows.resize(kPageSize);
    page.cursor = base::list::PageCursor(cursor.offset() + kPageSize).text();
  }
  page.items = std::move(rows);
  return page;
}

base::Result<std::optional<SelectState>> Publish::fetch_state(std::string_view id) {
  return db_.fetch_one<SelectState>(db::Select(p::Entity{})
                                        .column(Column::State)
                                        .where(db::eq(Column::Id, std::string(id)))
                                        .where(in_zone(zone_id_))
                                        .limit(1));
}

// Neither zone nor state is a condition here, so a private publication comes back as well; `state`
// in the result tells the caller which it is.
base::Result<std::optional<PublishDetails>> Publish::fetch_details(std::string_view id) {
  return db_.fetch_one<PublishDetails>(
      PublishDetails::entity_select().where(db::eq(Column::Id, std::string(id))).limit(1));
}

}  // namespace roro_vor::publish::publish
