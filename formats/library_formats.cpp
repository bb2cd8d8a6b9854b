// The formats that have a library reader: TOML, JSON, YAML and INI.
#include <ini.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <toml++/toml.h>

#include "formats/formats.hpp"

namespace formats {
namespace {

// Turns TOML, JSON, YAML and INI text into the common Tree through parser libraries, and picks a
// reader by file extension. TOML and YAML are first parsed into the library's own nodes, which
// from_toml and from_yaml then copy recursively. INI entries arrive one at a time through a
// callback that fills a Tree held in IniState, while JSON is parsed straight into a Tree. Parse
// errors, whether thrown or returned as a line number, come back as a base::Error.
Tree from_toml(const toml::node& node) {
  if (auto* t = node.as_table()) {
    Tree out = Tree::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = from_toml(v);
    return out;
  }
  if (auto* a = node.as_array()) {
    Tree out = Tree::array();
    for (const auto& v : *a) out.push_back(from_toml(v));
    return out;
  }
  // Each as_...() gives null unless the node has exactly that type, so at most one of these
  // branches applies and an integer is not turned into a float.
  if (auto* s = node.as_string()) return s->get();
  if (auto* i = node.as_integer()) return i->get();
  if (auto* f = node.as_floating_point()) return f->get();
  if (auto* b = node.as_boolean()) return b->get();
  // Dates and times have no counterpart in the tree: keep their TOML text.
  std::ostringstream os;
  if (auto* d = node.as_date()) os << d->get();
  if (auto* t = node.as_time()) os << t->get();
  if (auto* dt = node.as_date_time()) os << dt->get();
  return os.str();
}

bool all_of(std::string_view s, std::string_view allowed) {
  // Empty text gives false, so a lone sign or a bare "0x" does not count as a number.
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// Splits the text into sign, whole part, fraction and exponent. "-1.5e-3" gives "1", "5" and "3"
// and passes; "1e" fails for want of exponent digits, and "." or "e5" for want of any mantissa
// digit.
bool is_yaml_float(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    if (!all_of(exp, "0123456789")) return false;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? "" : mantissa.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  return (whole.empty() || all_of(whole, "0123456789")) &&
         (frac.empty() || all_of(frac, "0123456789"));
}

// YAML 1.2 core schema for plain scalars; quoted scalars stay text.
Tree yaml_scalar(const YAML::Node& node) {
  const std::string& s = node.Scalar();
  // yaml-cpp tags quoted scalars "!", so this test has to come first: "true" or "12" in quotes
  // would otherwise become a boolean or a number.
  if (node.Tag() == "!") return s;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view digits = s;
  if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
  // strtoll sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like an overflow.
  errno = 0;
  if (all_of(digits, "0123456789")) {
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == 0) return v;
    // An integer beyond 64 bits, such as 9223372036854775808, is kept as a double and may lose its
    // low digits.
    return std::strtod(s.c_str(), nullptr);
  }
  if (s.size() > 2 && s.starts_with("0o") && all_of(s.substr(2), "01234567")) {
    return std::strtoll(s.c_str() + 2, nullptr, 8);
  }
  if (s.size() > 2 && s.starts_with("0x") && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    return std::strtoll(s.c_str() + 2, nullptr, 16);
  }
  if (is_yaml_float(s)) return std::strtod(s.c_str(), nullptr);
  std::string_view inf = s;
  if (inf[0] == '-' || inf[0] == '+') inf.remove_prefix(1);
  // The sign was cut from inf only for the comparison, so it is read from s again here.
  if (inf == ".inf" || inf == ".Inf" || inf == ".INF") return s[0] == '-' ? -INFINITY : INFINITY;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return NAN;
  return s;
}

Tree from_yaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Tree out = Tree::object();
      // Keys become text, so 1 and "1" name the same entry and the later one wins.
      for (const auto& kv : node) out[kv.first.as<std::string>()] = from_yaml(kv.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      Tree out = Tree::array();
      for (const auto& v : node) out.push_back(from_yaml(v));
      return out;
    }
    case YAML::NodeType::Scalar:
      return yaml_scalar(node);
    default:
      // Null nodes end here, such as the value of "key:" with nothing after it.
      return nullptr;
  }
}

struct IniState {
  Tree tree = Tree::object();
};

int on_ini_entry(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<IniState*>(user);
  if (name == nullptr) return 1;  // a section header with no entries yet
  // Entries above the first header come with an empty section name and go to the root.
  Tree& table = section[0] == '\0' ? state->tree : state->tree[section];
  // A section replaces a plain value of the same name: "a = 1" followed by "[a]" and "b = 2"
  // leaves a as a table holding only b. A section that appears twice is already an object and
  // keeps its entries.
  if (!table.is_object()) table = Tree::object();
  table[name] = value == nullptr ? "" : value;
  // inih takes a nonzero result as success; zero would report this line as an error.
  return 1;
}

}  // namespace

base::Result<Tree> read_toml(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return from_toml(table);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return base::Error(std::string(e.description()) + " at line " + std::to_string(where.line) +
                       " column " + std::to_string(where.column));
  }
}

base::Result<Tree> read_json(std::string_view text) {
  try {
    return Tree::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The reader quotes the text it last read, which may be a secret: keep only the
    // position and the reason.
    std::string what = e.what();
    size_t quoted = what.find("; last read:");
    // erase(npos) would throw, so a message without the quoted part is left whole.
    if (quoted != std::string::npos) what.erase(quoted);
    return base::Error(what);
  }
}

base::Result<Tree> read_yaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // An empty document is an empty table rather than null.
    if (root.IsNull()) return Tree::object();
    return from_yaml(root);
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines and columns from 0, hence the + 1. This handler must stay above the
    // one for std::exception, which is a base of YAML::Exception and would catch it first, losing
    // the position.
    return base::Error(e.msg + " at line " + std::to_string(e.mark.line + 1) + " column " +
                       std::to_string(e.mark.column + 1));
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Result<Tree> read_ini(std::string_view text) {
  IniState state;
  // ini_parse_string needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  int line = ini_parse_string(copy.c_str(), &on_ini_entry, &state);
  if (line != 0) return base::Error("invalid ini syntax at line " + std::to_string(line));
  return std::move(state.tree);
}

// Expects the extension without its dot and in lower case: ".toml" and "TOML" both give null.
// Callers must test for null before calling the result.
Reader reader_for_extension(std::string_view ext) {
  if (ext == "toml") return &read_toml;
  if (ext == "json") return &read_json;
  if (ext == "yaml" || ext == "yml") return &read_yaml;
  if (ext == "ini") return &read_ini;
  if (ext == "ron") return &read_ron;
  if (ext == "json5") return &read_json5;
  return nullptr;
}

}  // namespace formats
