/*
 * Reads the export settings from JSON in two stages and derives checked values from them on
 * demand. The reader first fills a raw record, then converts the template list item by item, and
 * wraps a failure of either stage in one common message. Parsing checks shape alone: the git
 * remote, key and sub folder are judged when the git settings are asked for, and the template name
 * when its source is asked for. Sub folder and template name share the same rule for path
 * components.
 */
#include "note-app/publish/config.hpp"

#include <system_error>

#include "note-app/publish/git/remote_url.hpp"
#include "tpls/text/dir_source.hpp"

namespace roro_vor::publish::config {

namespace {

// `HtmlExportConfig` as the reader takes it: `htmlTpl` is read item by item afterwards,
// so that an item may be an object or an array as well.
struct RawConfig {
  std::optional<nlohmann::json> html_tpl;
  std::optional<std::vector<std::string>> push_git;
  std::optional<std::string> git_repos;
  std::optional<std::string> repos_sub_dir;
  std::optional<std::string> git_key;

  // The field order counts: the array form assigns its five values by position. The schema is
  // built on first use and shared afterwards.
  static const tpls::validate::Schema<RawConfig>& schema() {
    static const auto s = tpls::validate::Schema<RawConfig>("HtmlExportConfig")
                              .field("htmlTpl", &RawConfig::html_tpl)
                              .field("pushGit", &RawConfig::push_git)
                              .field("gitRepos", &RawConfig::git_repos)
                              .field("reposSubDir", &RawConfig::repos_sub_dir)
                              .field("gitKey", &RawConfig::git_key);
    return s;
  }
};

base::Result<std::vector<OptionItem>> read_options(const nlohmann::json& list) {
  if (!list.is_array()) {
    return base::Error(std::string("invalid type: ") + tpls::validate::detail::json_type(list) +
                       ", expected a sequence at field `htmlTpl`");
  }
  std::vector<OptionItem> items;
  for (const auto& element : list) {
    OptionItem item;
    if (auto st = OptionItem::schema().read_json(item, element); !st.ok()) {
      // Items are read apart from the record, so the field name has to be added to the error here.
      return base::Error(st.error().one_line() + " at field `htmlTpl`");
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Absent and empty text count alike as not given.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// A relative path of plain folder names: no root, no empty, "." or ".." component, no
// backslash and no NUL.
bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // For "docs/site" the parts are "docs" (slash at 4) and, from 5, "site", where no further
    // slash ends the loop. A trailing slash as in "docs/" leaves an empty last part and is
    // refused.
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The explicit length 2 keeps the NUL in the set; without it the literal would end at the
    // backslash.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool plain_folder_name(std::string_view name) {
  return plain_relative_path(name) && name.find('/') == std::string_view::npos;
}

}  // namespace

const tpls::validate::Schema<OptionItem>& OptionItem::schema() {
  static const auto s = tpls::validate::Schema<OptionItem>("OptionItem")
                            .field("text", &OptionItem::text)
                            .field("value", &OptionItem::value);
  return s;
}

void to_json(nlohmann::json& j, const OptionItem& item) {
  j = nlohmann::json{{"text", item.text}, {"value", item.value}};
}

base::Result<HtmlExportConfig> HtmlExportConfig::from_json(const nlohmann::json& value) {
  constexpr std::string_view kFailed = "Deserialize config html failed";
  RawConfig raw;
  if (auto st = RawConfig::schema().read_json(raw, value); !st.ok()) {
    return base::Error(std::string(kFailed)).caused_by(st.error());
  }
  HtmlExportConfig out;
  if (raw.html_tpl) {
    auto items = read_options(*raw.html_tpl);
    if (!items.ok()) return base::Error(std::string(kFailed)).caused_by(items.error());
    out.html_tpl = std::move(items).value();
  }
  out.push_git = std::move(raw.push_git);
  out.git_repos = std::move(raw.git_repos);
  out.repos_sub_dir = std::move(raw.repos_sub_dir);
  out.git_key = std::move(raw.git_key);
  return out;
}

bool HtmlExportConfig::has_git() const {
  if (!push_git) return false;
  for (const std::string& target : *push_git) {
    if (target == "git") return true;
  }
  return false;
}

base::Result<GitParams> HtmlExportConfig::valid_git_params() const {
  if (!given(git_repos)) return base::Error("missing git repos");
  if (!given(git_key)) return base::Error("missing git key");
  // Called for its check alone: the parsed result is dropped and the text is passed on as given.
  KIV_TRY(git::parse_ssh_remote(*git_repos));
  std::optional<std::string> sub_dir;
  if (given(repos_sub_dir)) {
    if (!plain_relative_path(*repos_sub_dir)) {
      // Dumping as JSON quotes and escapes the value, and the `replace` handler keeps invalid
      // UTF-8 from throwing.
      return base::Error("invalid repos sub dir: " +
                         nlohmann::json(*repos_sub_dir)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    sub_dir = repos_sub_dir;
  }
  return GitParams{std::move(sub_dir), *git_repos, *git_key};
}

base::Result<std::unique_ptr<tpls::text::TplDirSource>> HtmlExportConfig::get_custom_tpls_source(
    const std::filesystem::path& templates_dir) const {
  using Source = std::unique_ptr<tpls::text::TplDirSource>;
  // Success with a null pointer means the built-in templates. Of a longer list, the first item
  // alone is looked at.
  if (!html_tpl || html_tpl->empty()) return Source();
  const std::string& name = html_tpl->front().value;
  if (name == kDefaultTemplates) return Source();
  auto not_found = [&] { return base::Error("not found custom templates: " + name); };
  if (!plain_folder_name(name)) return not_found();
  std::filesystem::path folder = templates_dir / name;
  std::error_code ec;
  // Only existence counts here; what the folder holds is the loader's to judge. A link
  // that leads out of the template folder counts as nothing there.
  if (!std::filesystem::exists(folder, ec) || ec) return not_found();
  const auto real = std::filesystem::canonical(folder, ec);
  if (ec) return not_found();
  const auto real_templates = std::filesystem::canonical(templates_dir, ec);
  // Both sides are resolved, so a link is judged by its target: one to a sibling folder in here
  // has this same parent, one leading elsewhere does not. A templates folder that is itself
  // reached through a link still matches.
  if (ec || real.parent_path() != real_templates) return not_found();
  return std::make_unique<tpls::text::TplDirSource>(folder.string());
}

}  // namespace roro_vor::publish::config
