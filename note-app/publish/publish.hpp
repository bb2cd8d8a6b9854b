#pragma once
// The publications (books) of one zone: the request and reply records around a row of
// `publish`, and the service that adds, updates, reads and lists them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/list.hpp"
#include "db/database.hpp"
#include "db/query.hpp"
#include "db/row.hpp"
#include "db/time.hpp"
#include "kit/validate.hpp"
#include "note-entity/model/publish.hpp"

namespace roro_vor::publish::publish {

using zeva_dizadu::model::publish::PublishState;

// The body of "/publish/add" and "/publish/update". Every member may be absent; JSON
// null counts as absent. `update_at` is not read from the request: it is the time the
// record was made, that is when the body was read.
struct UpdateForm2 {
  db::UtcDateTime update_at = db::utc_now();
  std::optional<std::string> slug;
  std::optional<std::string> title;
  std::optional<nlohmann::json> logo;
  std::optional<nlohmann::json> navs;
  std::optional<nlohmann::json> toc;
  std::optional<std::string> summary;
  std::optional<std::string> fork_note;
  std::optional<nlohmann::json> config_html;
  std::optional<nlohmann::json> config_pdf;
  std::optional<nlohmann::json> config_markdown;
  std::optional<PublishState> state;

  static const tpls::validate::Schema<UpdateForm2>& schema();

  // UPDATE `publish` without condition: `update_at`, then every present member in the
  // order above, `state` last.
  db::Update entity_update() const;
};

// The form in member order, `update_at` always, the others when present; a `gitKey`
// of `config_html` is left out (object form) or blanked (array form): what the update's
// log line shows.
nlohmann::ordered_json loggable(const UpdateForm2& form);

// A publication as read back.
struct PublishDetails {
  std::string id;
  db::UtcDateTime update_at;
  std::string zone_id;
  PublishState state = PublishState::Private;
  std::string title;
  nlohmann::json logo;
  nlohmann::json navs;
  nlohmann::json toc;
  std::string summary;
  std::string fork_note;
  nlohmann::json config_html;
  nlohmann::json config_pdf;
  nlohmann::json config_markdown;

  static base::Result<PublishDetails> from_row(const db::Row& row);
  // The thirteen columns above, no condition.
  static db::Select entity_select();
};
void to_json(nlohmann::json& j, const PublishDetails& details);

struct PublishListItem {
  std::string id;
  PublishState state = PublishState::Private;
  db::UtcDateTime update_at;
  std::string title;
  std::string summary;

  static base::Result<PublishListItem> from_row(const db::Row& row);
  static db::Select entity_select();
};
void to_json(nlohmann::json& j, const PublishListItem& item);

// The query of "/publish/list".
struct ListArgs {
  std::optional<std::string> cursor;
  static const tpls::validate::Schema<ListArgs>& schema();
};

// The `state` column alone.
struct SelectState {
  PublishState state = PublishState::Private;
  static base::Result<SelectState> from_row(const db::Row& row);
};

// The publication service of one zone: every row it reads or changes is limited to the
// zone, and every row it writes carries it. `db` is borrowed.
class Publish {
 public:
  Publish(db::Executor& db, std::string zone_id) : db_(db), zone_id_(std::move(zone_id)) {}

  // Inserts a new private publication; returns its new id.
  base::Result<std::string> add(const UpdateForm2& form);
  // Updates the row `id` of the zone (nothing when none matches). A `config_html` whose
  // `gitKey` is absent, empty or the mask keeps the stored key.
  base::Status update(std::string_view id, UpdateForm2 form);
  base::Result<std::optional<PublishDetails>> fetch(std::string_view id);
  // One page of 100, newest `update_at` first; `cursor` "offset:" and the next offset
  // when more rows follow.
  base::Result<base::list::PageList<PublishListItem>> publish_list(const ListArgs& args);
  base::Result<std::optional<SelectState>> fetch_state(std::string_view id);
  // The publication `id` in any zone: what the public view reads.
  base::Result<std::optional<PublishDetails>> fetch_details(std::string_view id);

 private:
  db::Executor& db_;
  std::string zone_id_;
};

}  // namespace roro_vor::publish::publish
