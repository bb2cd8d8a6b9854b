// TOML through toml++.
#include <toml++/toml.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/formats.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

// Where a string that starts at s[i] ends: the index of its last character (of the
// line, for a single-line string left open). Multi-line strings may end in up to two
// extra quotes, which belong to their text.
size_t string_end(std::string_view s, size_t i) {
  const char q = s[i];
  const std::string_view triple = q == '"' ? "\"\"\"" : "'''";
  const bool basic = q == '"';
  size_t j = i + 1;
  if (s.substr(i, 3) == triple) {
    for (j = i + 3; j < s.size(); ++j) {
      if (basic && s[j] == '\\') {
        ++j;
      } else if (s.substr(j, 3) == triple) {
        j += 3;
        for (int extra = 0; extra < 2 && j < s.size() && s[j] == q; ++extra) ++j;
        return j - 1;
      }
    }
    return s.size() - 1;
  }
  for (; j < s.size() && s[j] != '\n'; ++j) {
    if (basic && s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') {
      ++j;
    } else if (s[j] == q) {
      return j;
    }
  }
  return j - 1;
}

// How deep a document nests, from its text: toml++ builds and frees its tables
// recursively, so many thousand dotted-key segments overflow the stack before there is
// a tree to look at. Counts the root, the tables of headers and dotted keys, inline
// tables and arrays; stops counting once past `limit`.
int nesting_depth(std::string_view s, int limit) {
  struct Open {
    char kind;  // '{' or '['
    int levels;
  };
  std::vector<Open> open;
  int open_levels = 0;
  int header = 0;      // tables made by the last [header] or [[header]]
  int segments = 0;    // of the key being read
  int key_tables = 0;  // tables made by the dotted key of the current value
  bool expect_key = true;
  bool line_start = true;
  int deepest = 1;
  auto reach = [&](int depth) { deepest = std::max(deepest, depth); };
  for (size_t i = 0; i < s.size() && deepest <= limit; ++i) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      if (open.empty()) {
        line_start = expect_key = true;
        segments = key_tables = 0;
      }
      continue;
    }
    if (c == '#') {
      while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (c == '[' && open.empty() && at_line_start) {
      const bool array_of_tables = i + 1 < s.size() && s[i + 1] == '[';
      header = 1 + (array_of_tables ? 1 : 0);
      for (++i; i < s.size() && s[i] != ']' && s[i] != '\n'; ++i) {
        if (s[i] == '"' || s[i] == '\'') {
          i = string_end(s, i);
        } else if (s[i] == '.') {
          ++header;
        }
      }
      if (array_of_tables && i + 1 < s.size() && s[i + 1] == ']') ++i;
      reach(1 + header);
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        i = string_end(s, i);
        if (expect_key && segments == 0) segments = 1;
        break;
      case '.':
        if (expect_key && segments > 0) ++segments;
        break;
      case '=':
        key_tables = segments > 0 ? segments - 1 : 0;
        reach(1 + header + open_levels + key_tables);
        segments = 0;
        expect_key = false;
        break;
      case '{':
      case '[':
        open.push_back({c, key_tables + 1});
        open_levels += key_tables + 1;
        reach(1 + header + open_levels);
        segments = key_tables = 0;
        expect_key = c == '{';
        break;
      case '}':
      case ']':
        if (!open.empty()) {
          open_levels -= open.back().levels;
          open.pop_back();
        }
        segments = key_tables = 0;
        expect_key = false;
        break;
      case ',':
        segments = key_tables = 0;
        expect_key = !open.empty() && open.back().kind == '{';
        break;
      default:
        if (expect_key && segments == 0) segments = 1;
    }
  }
  return deepest;
}

base::Result<Tree> from_toml(const toml::node& node, int enclosing) {
  if (node.is_table() || node.is_array()) {
    if (enclosing >= kMaxDepth) return base::Error(limits::too_deep());
  }
  if (auto* t = node.as_table()) {
    Tree out = Tree::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = KIV_TRY(from_toml(v, enclosing + 1));
    return out;
  }
  if (auto* a = node.as_array()) {
    Tree out = Tree::array();
    for (const auto& v : *a) out.push_back(KIV_TRY(from_toml(v, enclosing + 1)));
    return out;
  }
  if (auto* s = node.as_string()) return Tree(s->get());
  if (auto* i = node.as_integer()) return Tree(i->get());
  if (auto* f = node.as_floating_point()) return Tree(f->get());
  if (auto* b = node.as_boolean()) return Tree(b->get());
  // Dates and times have no counterpart in the tree: keep their TOML text.
  std::ostringstream os;
  if (auto* d = node.as_date()) os << d->get();
  if (auto* t = node.as_time()) os << t->get();
  if (auto* dt = node.as_date_time()) os << dt->get();
  return Tree(os.str());
}

}  // namespace

base::Result<Tree> read_toml(std::string_view text) {
  KIV_TRY(limits::check_size(text));
  if (nesting_depth(text, kMaxDepth) > kMaxDepth) return base::Error(limits::too_deep());
  try {
    toml::table table = toml::parse(text);
    return from_toml(table, 0);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return base::Error(std::string(e.description()) + " at line " + std::to_string(where.line) +
                       " column " + std::to_string(where.column));
  }
}

}  // namespace formats
