/*
 * Serves named files out of a compiled-in table. A lookup settles the separators, binary-searches
 * the table's position index and returns views into the blob, while listing walks the entries
 * themselves and so ignores the index order.
 */
#include "base/embed.hpp"

namespace base::embed {

std::string normalize_separators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<EmbedFile> CompiledEmbed::get(std::string_view path) const {
  // Most lookups hold no backslash: they are served without any allocation.
  if (path.find('\\') == std::string_view::npos) return find(path);
  // The temporary string may die after this statement: the result's views point into the table,
  // not into the name searched for.
  return find(normalize_separators(path));
}

std::optional<EmbedFile> CompiledEmbed::find(std::string_view name) const {
  const auto& index = table_->by_name;
  const auto& entries = table_->entries;
  auto it = std::lower_bound(index.begin(), index.end(), name, [&](uint32_t i, std::string_view n) {
    return lookup_less(entries[i].name, n);
  });
  // lower_bound stops at the first name not less than the wanted one, so a miss can still land on
  // a different entry.
  if (it == index.end() || entries[*it].name != name) return std::nullopt;
  const CompiledEntry& e = entries[*it];
  return EmbedFile{std::string_view(table_->blob + e.offset, e.size), e.hash, e.last_modified,
                   nullptr};
}

std::vector<std::string_view> CompiledEmbed::iter() const {
  std::vector<std::string_view> names;
  names.reserve(table_->entries.size());
  for (const auto& e : table_->entries) names.push_back(e.name);
  return names;
}

}  // namespace base::embed
