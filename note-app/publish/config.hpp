#pragma once
// The settings of a publication's static-site export, read from its `config_html`
// value: the page-template choice and the git publishing settings.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kit/validate.hpp"

namespace tpls::text {
class TplDirSource;
}

namespace roro_vor::publish::config {

// The template-folder value that means the built-in templates.
inline constexpr std::string_view kDefaultTemplates = "kivora_default";

// One choice of a list of options: `text` shown to the user, `value` its key. Read from
// {"text", "value"} or [text, value]; both members are required.
struct OptionItem {
  std::string text;
  std::string value;

  static const tpls::validate::Schema<OptionItem>& schema();
};

// {"text", "value"}.
void to_json(nlohmann::json& j, const OptionItem& item);

// The git settings of one export, checked. `git_key` is a secret: it is never logged,
// written to disk, or put into an error text.
struct GitParams {
  std::optional<std::string> repos_sub_dir;  // a relative path of plain folder names
  std::string git_repos;                     // an SSH remote, never empty
  std::string git_key;                       // the private key's text, never empty
};

struct HtmlExportConfig {
  std::optional<std::vector<OptionItem>> html_tpl;   // `htmlTpl`
  std::optional<std::vector<std::string>> push_git;  // `pushGit`
  std::optional<std::string> git_repos;              // `gitRepos`
  std::optional<std::string> repos_sub_dir;          // `reposSubDir`
  std::optional<std::string> git_key;                // `gitKey`

  // Reads a `config_html` value: an object (absent or null members count as not given,
  // other members are ignored) or an array of exactly the five values in the order
  // above. Fails with "Deserialize config html failed" over the reader's text.
  static base::Result<HtmlExportConfig> from_json(const nlohmann::json& value);

  // Whether `pushGit` holds exactly "git".
  bool has_git() const;

  // The git settings, tested in this order: "missing git repos", "missing git key", a
  // remote that is not SSH (git/remote_url.hpp), a `reposSubDir` that is not a relative
  // path of plain folder names ("invalid repos sub dir: " and the value). An empty
  // `reposSubDir` means the repository's root and comes out as none.
  base::Result<GitParams> valid_git_params() const;

  // The user template folder the site is rendered with, inside `templates_dir` (the
  // templates folder of the document directory); none for the built-in templates. A
  // value that is not a plain folder name, or names nothing that exists (a link leading
  // out of `templates_dir` included), fails with
  // "not found custom templates: " and the value. Nothing is read. (A source is not
  // movable: it is handed out on the heap.)
  base::Result<std::unique_ptr<tpls::text::TplDirSource>> get_custom_tpls_source(
      const std::filesystem::path& templates_dir) const;
};

}  // namespace roro_vor::publish::config
