/*
 * Reads and writes the name records of folders within one zone. The tests for a taken name compare
 * stored parent ids, so they go by the record and not by the closure rows. insert trims the name
 * before testing it, while rename tests and stores it as given. Nothing here opens a transaction
 * or writes closure rows, so a caller that needs both kinds of row to succeed or fail together
 * must arrange that through the executor.
 */
#include "note-app/dir/name.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "base/utils.hpp"
#include "note-entity/entity/dir_name.hpp"

namespace roro_vor::dir::name {
namespace {

namespace dn = zeva_dizadu::entity::dir_name;

// info_select() takes its columns from this list and from_row reads them back with it, so the two
// stay in step.
constexpr std::array kInfoFields{
    db::field<&DirNameInfo::id>(dn::Column::Id),
    db::field<&DirNameInfo::create_at>(dn::Column::CreateAt),
    db::field<&DirNameInfo::update_at>(dn::Column::UpdateAt),
    db::field<&DirNameInfo::parent_id>(dn::Column::ParentId),
    db::field<&DirNameInfo::name>(dn::Column::Name),
};

db::Select info_select() { return db::select_fields(dn::Entity{}, kInfoFields); }

// The ICU macros below give a negative value for malformed UTF-8. It counts as no white space, so
// trimming stops there and keeps the bytes.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

base::Error empty_name() { return base::Error("目录名称不能为空", kEmptyNameKind); }

base::Error dir_missing(std::string_view id) {
  return base::Error("目录未找到:" + std::string(id), kDirMissingKind);
}

base::Error name_existed() { return base::Error("目录已存在", kNameExistedKind); }

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  // For blanks only, `begin` has already reached `length`, so this loop is skipped and the result
  // is empty.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

base::Result<DirNameInfo> DirNameInfo::from_row(const db::Row& row) {
  return db::read_fields(row, kInfoFields);
}

DirNameMap into_maps(std::vector<DirNameInfo> records) {
  DirNameMap map;
  map.reserve(records.size());
  for (auto& record : records) {
    // Copied first, because the record that owns the id is moved in the same call. Of two records
    // with one id, the later stays.
    std::string key = record.id;
    map.insert_or_assign(std::move(key), std::move(record));
  }
  return map;
}

base::Result<std::vector<DirNameInfo>> DirName::fetch(const std::vector<std::string>& ids) {
  // Spares a query whose IN list would be empty.
  if (ids.empty()) return std::vector<DirNameInfo>();
  // Unknown ids and those of other zones are left out without an error, and at most kFetchLimit
  // rows come back, so results cannot be matched to `ids` by position.
  return db_.fetch_all<DirNameInfo>(info_select()
                                        .where(db::eq(dn::Column::ZoneId, zone_id_))
                                        .where(db::is_in(dn::Column::Id, ids))
                                        .limit(kFetchLimit));
}

base::Result<DirNameMap> DirName::fetch_map(const std::vector<std::string>& ids) {
  return into_maps(KIV_TRY(fetch(ids)));
}

base::Result<DirNameInfo> DirName::fetch_one(std::string_view id) {
  auto found = KIV_TRY(fetch({std::string(id)}));
  if (found.size() != 1) return dir_missing(id);
  return std::move(found.front());
}

base::Result<std::optional<std::string>> DirName::get_id_by_name(std::string_view parent_id,
                                                                 std::string_view name) {
  auto found = KIV_TRY(
      db_.fetch_one<DirNameInfo>(info_select()
                                     .where(db::eq(dn::Column::ZoneId, zone_id_))
                                     .where(db::eq(dn::Column::ParentId, std::string(parent_id)))
                                     .where(db::eq(dn::Column::Name, std::string(name)))
                                     .limit(1)));
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->id));
}

base::Result<bool> DirName::is_exist(std::string_view parent_id, std::string_view name) {
  auto id = KIV_TRY(get_id_by_name(parent_id, name).context("get id by dir name failed"));
  return id.has_value();
}

base::Result<std::string> DirName::insert(std::string_view parent_id, std::string_view name) {
  // Trimmed before the test and the write, so " a" and "a" count as the same name.
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return empty_name();
  if (KIV_TRY(is_exist(parent_id, trimmed))) return name_existed();
  dn::Model row;
  row.id = base::utils::kiv_nanoid();
  row.create_at = db::utc_now();
  row.update_at = row.create_at;
  row.zone_id = zone_id_;
  row.parent_id = std::string(parent_id);
  row.name = std::string(trimmed);
  KIV_TRY(db_.execute(db::insert(row)).context("write dirname failed"));
  return row.id;
}

base::Status DirName::rename(std::string_view id, std::string_view new_name) {
  // Supplies the stored parent and also refuses ids of other zones, which the update below,
  // filtering by id alone, would not.
  DirNameInfo record = KIV_TRY(fetch_one(id));
  // The folder's own record counts too, so its current name is refused.
  if (KIV_TRY(is_exist(record.parent_id, new_name))) return name_existed();
  KIV_TRY(db_.execute(db::Update(dn::Entity{})
                          .set(dn::Column::UpdateAt, db::utc_now())
                          .set(dn::Column::Name, std::string(new_name))
                          .where(db::eq(dn::Column::Id, std::string(id)))));
  return {};
}

}  // namespace roro_vor::dir::name
