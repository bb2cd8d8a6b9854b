#pragma once
// Where language files come from.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/embed.hpp"
#include "base/error.hpp"

namespace i18n::source {

class LangSource {
 public:
  virtual ~LangSource() = default;
  // (pack path, language names) pairs; pack path "" for files at the top level.
  virtual base::Result<std::vector<std::pair<std::string, std::vector<std::string>>>>
  all_language() const = 0;
  // The text of one language file.
  virtual base::Result<std::string> get_data(const std::string& pack,
                                             const std::string& language) const = 0;
};

// Language files of a file set: "<pack>/<language>.md", or "<language>.md" at the top.
class LangSourceEmbed : public LangSource {
 public:
  explicit LangSourceEmbed(std::unique_ptr<base::embed::Embed> embed)
      : embed_(std::move(embed)) {}

  base::Result<std::vector<std::pair<std::string, std::vector<std::string>>>> all_language()
      const override;
  base::Result<std::string> get_data(const std::string& pack,
                                     const std::string& language) const override;

 private:
  std::unique_ptr<base::embed::Embed> embed_;
};

}  // namespace i18n::source
