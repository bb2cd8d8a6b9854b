/*
 * Serves a folder on disk both as a set of files and as a set of parsed templates. Listing and
 * loading share one recursive `walk`, which resolves each entry and drops what lies outside the
 * root; `get` applies the same test to a single name. File contents are read afresh on each call,
 * and the only state that changes is the set of listed names, guarded by a mutex. Loading collects
 * all texts first, then parses them, links them together and finally registers the template
 * functions.
 */
#include "tpls/text/dir_source.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "base/utf8.hpp"
#include "tpls/vellet/engine_error.hpp"
#include "tpls/vellet/functions.hpp"

namespace tpls::text {

namespace fs = std::filesystem;

namespace {

base::Error fs_error(const std::error_code& ec, const fs::path& path) {
  return base::Error(path.string() + ": " + ec.message());
}

// Whether `path` (canonical) is `root` (canonical) or lies below it.
bool within(const fs::path& path, const fs::path& root) {
  // Compares whole path components, not characters: for the root "/t/a" the path "/t/ab" differs
  // at "a" against "ab" and is refused, though its text begins with the root's. The root itself
  // counts as within.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// A relative name made only of plain segments: no "..", no leading "/", no empty name.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  // `<=` allows a last pass at the very end of a name such as "a/", where `substr` gives an empty
  // segment.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view seg =
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    // Only a whole segment counts, so "a..b" is still a plain name.
    if (seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

base::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(path.string() + ": cannot open file");
  std::ostringstream bytes;
  // For an empty file this insertion sets the failbit of `bytes`, which is not tested, so the
  // result is an empty text and not an error.
  bytes << in.rdbuf();
  if (in.bad()) return base::Error(path.string() + ": read failed");
  return std::move(bytes).str();
}

// One entry met by the walk: its path below the root and whether it is a regular file
// (links followed) inside the root.
struct Entry {
  fs::path path;
  bool file = false;
};

// Walks `root` (canonical) depth first, each folder's entries in name order, following
// links but never leaving `root` and never entering a folder twice (a link back into an
// outer folder would otherwise loop). `visit` gets every entry; an entry that cannot be
// read is passed to `failed`, which decides whether the walk goes on.
base::Status walk(const fs::path& root, const std::function<void(const Entry&)>& visit,
                  const std::function<base::Status(const base::Error&)>& failed) {
  // Folders are known by device and inode, since a link gives the same folder a different path.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::function<base::Status(const fs::path&)> folder = [&](const fs::path& dir) -> base::Status {
    struct stat st {};
    // The folder is recorded before its entries are read, so a link back to it finds it already
    // there. A folder reachable under two names is therefore walked only under the first one met.
    if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return failed(fs_error(ec, dir));
    std::vector<fs::path> entries;
    // On an error `increment` turns the iterator into the end iterator; the check of `ec` after
    // the loop tells that from a true end.
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) return failed(fs_error(ec, dir));
    // The system lists entries in no fixed order; sorting makes the result repeatable, including
    // which name of a doubly linked folder is used.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& p : entries) {
      fs::path real = fs::canonical(p, ec);
      if (ec) {
        // A dangling link is no file; anything else is an unreadable entry.
        if (fs::is_symlink(fs::symlink_status(p))) continue;
        KIV_TRY(failed(fs_error(ec, p)));
        continue;
      }
      if (!within(real, root)) continue;
      fs::file_status status = fs::status(real, ec);
      if (ec) {
        KIV_TRY(failed(fs_error(ec, p)));
        continue;
      }
      // Passes `p`, not `real`, so a linked file keeps the name it has below the root; `real`
      // serves only for the checks.
      visit(Entry{p, fs::is_regular_file(status)});
      if (fs::is_directory(status)) KIV_TRY(folder(p));
    }
    return {};
  };
  return folder(root);
}

}  // namespace

std::optional<base::embed::EmbedFile> TplDirSource::get(std::string_view name) const {
  std::string wanted = base::embed::normalize_separators(name);
  // Refuses bad names by their text alone, before the disk is touched; links can only be judged
  // after `canonical` below.
  if (!plain_name(wanted)) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::canonical(dir_, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(root / wanted, ec);
  if (ec || !within(real, root) || !fs::is_regular_file(real, ec)) return std::nullopt;
  auto bytes = read_file(real);
  if (!bytes.ok()) return std::nullopt;
  auto owned = std::make_shared<const std::string>(std::move(bytes).value());
  base::embed::EmbedFile file;
  file.data = *owned;
  // Keeps the string that `data` was taken from alive along with the record.
  file.owned = owned;
  SHA256(reinterpret_cast<const unsigned char*>(owned->data()), owned->size(), file.hash.data());
  struct stat st {};
  // A time before 1970 is left out, as -1 would turn into 2^64-1 in the unsigned cast.
  if (::stat(real.c_str(), &st) == 0 && st.st_mtime >= 0) {
    file.last_modified = static_cast<uint64_t>(st.st_mtime);
  }
  return file;
}

std::vector<std::string_view> TplDirSource::iter() const {
  std::vector<std::string> found;
  std::error_code ec;
  fs::path root = fs::canonical(dir_, ec);
  if (!ec) {
    auto skip = [](const base::Error&) -> base::Status { return {}; };
    (void)walk(
        root,
        [&](const Entry& e) {
          if (e.file) found.push_back(e.path.lexically_relative(root).generic_string());
        },
        skip);
  }
  std::vector<std::string_view> names;
  names.reserve(found.size());
  // Taken only after the walk, so slow disk reads do not hold up other callers.
  std::lock_guard lock(names_mutex_);
  // `insert` returns the stored element even when the name was already there. Set nodes do not
  // move and names are not erased, so views from earlier calls stay valid.
  for (std::string& name : found) names.push_back(*names_.insert(std::move(name)).first);
  return names;
}

base::Result<::vellet::Vellet> TplDirSource::load_with_assets(
    const base::embed::Embed* assets) const {
  std::error_code ec;
  fs::path root = fs::canonical(dir_, ec);
  if (ec) return base::Error("invalid templates dir").caused_by(fs_error(ec, dir_));
  std::string root_text = root.string();
  if (!base::valid_utf8(root_text)) return base::Error("invalid utf-8 templates path");
  while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();

  std::map<std::string, std::string> texts;
  // `visit` returns nothing and cannot stop the walk, so the first failure is kept here and later
  // entries are passed over.
  std::optional<base::Error> failure;
  auto fail = [&](const base::Error& e) -> base::Status {
    return base::Error("read template failed").caused_by(e);
  };
  KIV_TRY(walk(
      root,
      [&](const Entry& e) {
        if (failure) return;
        std::string path = e.path.string();
        // Comes before the template filter, so a badly encoded name fails the load even if it
        // belongs to a folder or a style sheet.
        if (!base::valid_utf8(path)) {
          failure = base::Error("invalid template path");
          return;
        }
        std::string name = e.path.lexically_relative(root).generic_string();
        if (!e.file || !is_template_name(name)) return;
        auto text = read_file(e.path);
        if (text.ok() && !base::valid_utf8(*text))
          text = base::Error("stream did not contain valid UTF-8");
        if (!text.ok()) {
          failure = base::Error("read template content failed").caused_by(text.error());
          return;
        }
        texts.emplace(std::move(name), precompile(*text));
      },
      fail));
  if (failure) return *failure;

  ::vellet::Vellet registry;
  if (!texts.empty()) {
    // Gathers the engine's own error type in one place, so it is converted to `base::Error` just
    // once below.
    auto parsed = [&]() -> ::vellet::errors::Result<void> {
      for (auto& [name, text] : texts) {
        auto tpl = ::vellet::Template::create(name, std::nullopt, text);
        if (!tpl.ok()) {
          return ::vellet::errors::Error::chain("Failed to parse '" + name + "'",
                                                std::move(tpl).error());
        }
        registry.templates.insert_or_assign(name, std::move(tpl).value());
      }
      // Waits until every template is registered, because one may refer to another that sorts
      // after it, as "index.html" to "parts/nav.html".
      KIV_TRY(registry.build_inheritance_chains());
      return registry.check_macro_files();
    }();
    if (!parsed.ok()) {
      return base::Error("parse templates failed")
          .caused_by(vellet::from_engine_error(parsed.error()));
    }
  }
  shared_context::SharedContext context;
  context.tpl_dir = root_text;
  // Without a separate asset set the folder itself is used, so manifests can lie beside the
  // templates.
  return vellet::register_fn(std::move(registry), std::move(context),
                             assets != nullptr ? assets : this);
}

}  // namespace tpls::text
