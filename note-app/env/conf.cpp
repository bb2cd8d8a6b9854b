/*
 * Builds one configuration tree and answers look-ups by dotted key with text. The files of the
 * configuration folder are merged in name order and the prefixed environment variables are laid
 * over them, so a later source wins over an earlier one. CONF() does this once, on first use, and
 * keeps the result even when it is an error; later changes to files or environment are not seen.
 */
#include "note-app/env/conf.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "formats/formats.hpp"

extern char** environ;

namespace roro_vor::env {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "roro_vor";
constexpr std::string_view kEnvPrefix = "kivora_";

// Tables merge member by member; anything else replaces what was there.
void merge_into(nlohmann::json& into, const nlohmann::json& from) {
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto existing = into.find(it.key());
    // Both sides must be tables to be merged: {"a": {"x": 1, "y": 2}} with {"a": {"y": 3}} gives
    // {"a": {"x": 1, "y": 3}}, whereas a plain value for "a" would replace the whole table.
    if (existing != into.end() && existing->is_object() && it->is_object()) {
      merge_into(*existing, *it);
    } else {
      into[it.key()] = *it;
    }
  }
}

base::Result<nlohmann::json> read_file_source(const fs::directory_entry& entry) {
  const fs::path& path = entry.path();
  std::string name = path.filename().string();
  auto fail = [&](std::string why) {
    return base::Error("load config error").caused_by(base::Error(path.string() + ": " + why));
  };
  std::error_code ec;
  if (entry.is_directory(ec)) return fail("a configuration source may not be a folder");
  // Only the part after the last dot counts, so "a.b.json" is read as "json". A name without a dot
  // has an empty extension.
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  formats::Reader reader = formats::reader_for_extension(ext);
  if (reader == nullptr) return fail("unsupported configuration file extension \"" + ext + "\"");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("cannot be read");
  std::string text = content.str();
  if (!base::valid_utf8(text)) return fail("not UTF-8 text");
  auto tree = reader(text);
  if (!tree.ok()) return fail(tree.error().one_line());
  // A document with no content parses to null and adds nothing, unlike a list or a single value,
  // which is an error.
  if (tree->is_null()) return nlohmann::json::object();
  if (!tree->is_object()) return fail("the document must be a table");
  return std::move(tree).value();
}

base::Result<nlohmann::json> read_directory(const std::string& dir) {
  nlohmann::json tree = nlohmann::json::object();
  std::error_code ec;
  // A folder that does not exist is no error: the configuration then comes from the environment
  // alone.
  if (!fs::is_directory(dir, ec)) return tree;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Error("load config error").caused_by(base::Error(dir + ": " + ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // An error while stepping ends the loop early; without this check a partial listing would pass
  // for the whole folder.
  if (ec) return base::Error("load config error").caused_by(base::Error(dir + ": " + ec.message()));
  // The system lists entries in no fixed order, and the order decides which file wins. Names
  // compare character by character, so "10.json" comes before "9.json" and the latter overrides
  // it.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  // One unreadable or unsupported entry fails the whole build.
  for (const auto& entry : entries) merge_into(tree, KIV_TRY(read_file_source(entry)));
  return tree;
}

// Gives the "conf" folder next to the running program, found through the Linux /proc link:
// /srv/bin/app leads to /srv/bin/conf. An empty result makes build skip the folder step.
std::string executable_conf_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || !base::valid_utf8(folder)) return "";
  return folder + "/conf";
}

// Walks down one table per dot, so "a.b" is member b of table a and a member whose own name holds
// a dot cannot be reached. The pointer returned points into the tree and lives as long as it does.
const nlohmann::json* find_path(const nlohmann::json& tree, std::string_view key_path) {
  const nlohmann::json* node = &tree;
  size_t start = 0;
  while (true) {
    size_t dot = key_path.find('.', start);
    std::string key(key_path.substr(start, dot == std::string_view::npos ? key_path.npos
                                                                          : dot - start));
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) return node;
    start = dot + 1;
  }
}

}  // namespace

ConfSources ConfSources::from_process() {
  ConfSources sources;
  const char* dir = std::getenv("KIVORA_CONF_DIR");
  // An empty variable still counts as set and turns the folder off; only a missing or ill-formed
  // one falls back to the folder beside the program.
  if (dir != nullptr && base::valid_utf8(dir)) {
    sources.dir = dir;
  } else {
    sources.dir = executable_conf_dir();
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so a value may contain more of them: "A=b=c" is A with "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    sources.environment.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return sources;
}

base::Result<ConfStore> ConfStore::build(const ConfSources& sources) {
  nlohmann::json tree = nlohmann::json::object();
  if (!sources.dir.empty()) {
    KIV_INFO(kTarget, "use config directory: {}", sources.dir);
    tree = KIV_TRY(read_directory(sources.dir));
  }
  nlohmann::json env = nlohmann::json::object();
  for (const auto& [name, value] : sources.environment) {
    std::string key = base::ascii_lower(name);
    if (!key.starts_with(kEnvPrefix)) continue;
    // KIVORA_BASE_URL becomes the key "base_url". Underscores make no nesting, the value stays a
    // string, and of two names that differ only in case the later entry wins.
    env[key.substr(kEnvPrefix.size())] = value;
  }
  merge_into(tree, env);
  return ConfStore(std::move(tree));
}

// Numbers and booleans are given as text, so 8080 reads as "8080" whether a file holds it as a
// number or the environment as a string.
base::Result<std::string> value_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return std::string(value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("{}", value.get<double>());
    case nlohmann::json::value_t::object: return base::Error("invalid type: map, expected a string");
    case nlohmann::json::value_t::array:
      return base::Error("invalid type: sequence, expected a string");
    default: return base::Error("invalid type: unit value, expected a string");
  }
}

base::Result<std::string> ConfStore::get_string(std::string_view key_path) const {
  const nlohmann::json* node = find_path(tree_, key_path);
  if (node == nullptr) return base::Error("configuration property \"" + std::string(key_path) +
                                          "\" not found");
  return value_text(*node);
}

// The fallback also covers a key that is there but holds a table, a list or null.
std::string ConfStore::get_string_or(std::string_view key_path, std::string_view fallback) const {
  auto v = get_string(key_path);
  return v.ok() ? std::move(v).value() : std::string(fallback);
}

}  // namespace roro_vor::env

namespace roro_vor {

const base::Result<env::ConfStore>& CONF() {
  static const base::Result<env::ConfStore> store =
      env::ConfStore::build(env::ConfSources::from_process());
  return store;
}

}  // namespace roro_vor
