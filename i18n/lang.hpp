#pragma once
// Language packs: Markdown files in which every level-1 heading names a key and the
// Markdown below it, rendered to HTML, is the key's text. Files are grouped by folder
// (a pack) and named by language ("blog/nav/en.md").

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "i18n/source.hpp"

namespace i18n::lang {

// Key → HTML text: the entries of one language file.
using LangMessage = std::map<std::string, std::string>;

// Reads one language file. Never fails: text before the first level-1 heading is
// dropped, and a key given twice keeps its later text.
LangMessage load_pack(std::string_view markdown);

class LangPack {
 public:
  // The text of `key` (without pack path) in `language`, or nothing.
  std::optional<std::string_view> lang(std::string_view key, std::string_view language) const;

  std::map<std::string, LangMessage> languages;  // language name → entries
};

class LangBundle {
 public:
  // Reads every language file of `source`; the first failure is returned.
  static base::Result<LangBundle> create(const source::LangSource& source);

  // The text of `key` ("pack/path/entry", blanks around it ignored) in `language`.
  std::optional<std::string_view> lang(std::string_view key, std::string_view language) const;

  std::map<std::string, LangPack> packs;  // pack path → pack ("" for the top level)
};

// The text to show for `key` in `language` ("" means "default"): the stored text, or
// else the key exactly as given.
std::string lang(const LangBundle& bundle, std::string_view key, std::string_view language);

}  // namespace i18n::lang
