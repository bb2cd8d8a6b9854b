/*
 * Completes the description of a stored file with its access URL and records it as a row for one
 * zone. insert works on a copy of the form, so the caller's form stays as it was and the reply
 * carries the URL.
 */
#include "note-app/storage/file.hpp"

#include "base/utils.hpp"
#include "db/entity.hpp"
#include "db/time.hpp"
#include "note-app/storage/local.hpp"
#include "note-entity/entity/file.hpp"

namespace roro_vor::file_storage {

base::Status PutReturnForm::with_access_url(std::string_view zone_id) {
  access_url = KIV_TRY(file_url(zone_id, store_key, UrlOption{"p1280"}));
  return {};
}

void to_json(nlohmann::json& j, const PutReturnForm& form) {
  j = nlohmann::json{{"ext", form.ext},   {"hash", form.hash},   {"height", form.height},
                     {"mime", form.mime}, {"name", form.name},   {"size", form.size},
                     {"store_key", form.store_key},              {"width", form.width}};
  // The key is left out, not null, when no URL was set.
  if (form.access_url) j["access_url"] = *form.access_url;
}

namespace file {

base::Result<PutReturnForm> File::insert(const PutReturnForm& form) {
  PutReturnForm reply = form;
  KIV_TRY(reply.with_access_url(zone_id_));
  namespace f = zeva_dizadu::entity::file;
  f::Model row;
  row.id = base::utils::kiv_nanoid();
  row.create_at = db::utc_now();
  // The zone comes from this writer, since the form carries none.
  row.zone_id = zone_id_;
  row.store_key = form.store_key;
  row.hash = form.hash;
  row.size = static_cast<int64_t>(form.size);
  row.name = form.name;
  row.ext = form.ext;
  row.mime = form.mime;
  row.width = form.width;
  row.height = form.height;
  KIV_TRY(db_.execute(db::insert(row)));
  return reply;
}

}  // namespace file

}  // namespace roro_vor::file_storage
