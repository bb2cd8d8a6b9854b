#pragma once
// A note prepared for a page: its latest version with its folder path and tags, and the
// rendering of a block-based body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/dir/path.hpp"
#include "note-app/note/doc.hpp"

namespace roro_vor::note::full {

class DocFull {
 public:
  // The latest version of note `id` in `zone_id`, or, with no zone given, in the zone of
  // any stored version of it ("not found doc" when there is none). "not found" when the
  // zone holds no latest version; errors of the folder path and the tags come back.
  static base::Result<DocFull> create(db::Executor& db, std::string_view id,
                                      std::optional<std::string> zone_id);

  const doc::DocItem& doc() const { return doc_; }
  doc::DocItem& doc() { return doc_; }
  const dir::path::DirPathString& path() const { return path_; }
  const std::vector<std::string>& tags() const { return tags_; }
  const std::string& zone_id() const { return zone_id_; }

 private:
  DocFull(db::Executor& db, doc::DocItem doc, dir::path::DirPathString path,
          std::vector<std::string> tags, std::string zone_id)
      : db_(&db),
        doc_(std::move(doc)),
        path_(std::move(path)),
        tags_(std::move(tags)),
        zone_id_(std::move(zone_id)) {}

  db::Executor* db_;
  doc::DocItem doc_;
  dir::path::DirPathString path_;
  std::vector<std::string> tags_;
  std::string zone_id_;
};

}  // namespace roro_vor::note::full
