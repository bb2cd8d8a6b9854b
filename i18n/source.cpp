/*
 * Groups the flat file names of an embedded set into packs of languages, and reads one language
 * file back by pack and language. The last slash divides pack path from file name, so a pack path
 * may itself hold slashes.
 */
#include "i18n/source.hpp"

#include <map>

#include "base/utf8.hpp"

namespace i18n::source {

base::Result<std::vector<std::pair<std::string, std::vector<std::string>>>>
LangSourceEmbed::all_language() const {
  // The map gathers a pack's files wherever they stand in the set and yields packs in byte order.
  std::map<std::string, std::vector<std::string>> packs;
  for (std::string_view name : embed_->iter()) {
    size_t slash = name.rfind('/');
    // "a/b/en.md" gives pack "a/b" and language "en"; "en.md" gives pack "".
    std::string pack = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash));
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    while (file.ends_with(".md")) file.remove_suffix(3);
    packs[pack].emplace_back(file);
  }
  return std::vector<std::pair<std::string, std::vector<std::string>>>(packs.begin(),
                                                                       packs.end());
}

base::Result<std::string> LangSourceEmbed::get_data(const std::string& pack,
                                                    const std::string& language) const {
  std::string file = pack.empty() ? language + ".md" : pack + "/" + language + ".md";
  auto found = embed_->get(file);
  if (!found) return base::Error("not found lang: " + file + "/" + language);
  if (!base::valid_utf8(found->data)) {
    return base::Error("invalid language content encoding: invalid utf-8 sequence");
  }
  return std::string(found->data);
}

}  // namespace i18n::source
