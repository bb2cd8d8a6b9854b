#pragma once
// Read-only sets of named files: the sets compiled into the executable and folders read
// through the same interface.
//
// Names are relative paths ("assets/css/main.css"): segments joined by "/", no leading
// "/", compared byte for byte. A compiled-in set is made by `kiv_embed()` in
// base/embed.cmake from a source folder; its lookups return views of the executable's
// read-only data, so nothing is copied per request.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::embed {

struct EmbedFile {
  // The file's bytes. For a compiled-in set a view of read-only data that lives as long
  // as the process; for a set read from disk a view into `owned`.
  std::string_view data;
  // SHA-256 of `data`.
  std::array<unsigned char, 32> hash{};
  // Modification time of the source file in Unix seconds (for a compiled-in set: when
  // the executable was built).
  std::optional<uint64_t> last_modified;
  // Keeps the bytes of a set read from disk alive; empty for compiled-in sets.
  std::shared_ptr<const std::string> owned;
};

class Embed {
 public:
  virtual ~Embed() = default;

  // The file whose name equals `path` once every "\" in it is turned into "/". Nothing
  // else is normalised: a leading "/", "." or ".." segments, percent-escapes and letter
  // case all make a miss.
  virtual std::optional<EmbedFile> get(std::string_view path) const = 0;

  // Every name once, in listing order: a depth-first walk of the source folder whose
  // entries are taken in byte order of their names, a sub-folder's contents at the
  // sub-folder's own place ("assets/x" before "assets-manifest.json"). The views refer
  // to the set's own storage and stay valid while the set lives.
  virtual std::vector<std::string_view> iter() const = 0;
};

// Every "\" of `path` turned into "/".
std::string normalize_separators(std::string_view path);

// One file of a compiled-in set, as the generated table lists it.
struct CompiledEntry {
  std::string_view name;
  uint64_t offset;  // into the set's blob
  uint64_t size;
  std::array<unsigned char, 32> hash;
  uint64_t last_modified;
};

// Orders names for lookup: by length, then by bytes.
constexpr bool lookup_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Positions of `entries` sorted by `lookup_less`, computed while compiling.
template <size_t N>
constexpr std::array<uint32_t, N> lookup_index(const std::array<CompiledEntry, N>& entries) {
  std::array<uint32_t, N> index{};
  for (uint32_t i = 0; i < N; ++i) index[i] = i;
  std::sort(index.begin(), index.end(),
            [&](uint32_t a, uint32_t b) { return lookup_less(entries[a].name, entries[b].name); });
  return index;
}

// What the generated source of a set provides: the bytes of all files back to back, the
// entries in listing order and the lookup index.
struct CompiledTable {
  const char* blob;
  std::span<const CompiledEntry> entries;
  std::span<const uint32_t> by_name;
};

// A set compiled into the executable. Cheap to make and copy: it only points at the
// generated table, which lives as long as the process.
class CompiledEmbed : public Embed {
 public:
  explicit constexpr CompiledEmbed(const CompiledTable& table) : table_(&table) {}

  std::optional<EmbedFile> get(std::string_view path) const override;
  std::vector<std::string_view> iter() const override;

 private:
  std::optional<EmbedFile> find(std::string_view name) const;

  const CompiledTable* table_;
};

}  // namespace base::embed
