#pragma once
// A template folder on disk, read as a file set and loaded as a template source.
//
// The folder is outside input: every name is confined to it. A name with a ".."
// segment, an absolute name, or one that leads (through a symbolic link) out of the
// folder is not found, and such files are neither listed nor loaded. A folder that links
// back into itself is walked once.

#include <mutex>
#include <set>
#include <string>

#include "base/embed.hpp"
#include "tpls/text/load.hpp"

namespace tpls::text {

class TplDirSource final : public base::embed::Embed, public LoadTpls {
 public:
  // `dir` as given; the folder is not looked at until it is read.
  explicit TplDirSource(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }

  // The file `name` below the folder (its bytes owned by the record), or nothing.
  std::optional<base::embed::EmbedFile> get(std::string_view name) const override;
  // The names of every regular file below the folder, relative, with "/" between
  // components: a depth-first walk taking each folder's entries in name order, links
  // followed, entries that cannot be read skipped.
  std::vector<std::string_view> iter() const override;

  // Loads every template file below the folder. Fails with "invalid templates dir",
  // "invalid utf-8 templates path", "read template failed", "invalid template path",
  // "read template content failed" or "parse templates failed", each over its cause.
  base::Result<::vellet::Vellet> load_with_assets(const base::embed::Embed* assets) const override;

 private:
  std::string dir_;
  // Names handed out by `iter`, kept so the views stay valid while the source lives.
  mutable std::mutex names_mutex_;
  mutable std::set<std::string, std::less<>> names_;
};

}  // namespace tpls::text
