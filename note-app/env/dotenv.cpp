/*
 * Fills gaps in the process environment from the nearest ".env" file. load() finds the file, reads
 * it whole and hands it to parse(), which asks one LineParser for a logical line at a time until
 * the text ends or a line fails. The parser keeps its position between calls and sees the pairs
 * parse() has recorded so far, so a value can refer to earlier lines. Nothing is set until parsing
 * is over.
 */
#include "note-app/env/dotenv.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace roro_vor::env::dotenv {
namespace fs = std::filesystem;
namespace {

// The cast is needed because isalnum is undefined for negative char values. A dot is allowed here
// but not in an unbraced "$NAME", so "$a.b" substitutes a and keeps ".b".
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// Holds only a view and references: the text, the lookup and the map must outlive the parser.
class LineParser {
 public:
  LineParser(std::string_view text, const Lookup& lookup,
             const std::map<std::string, std::string>& earlier)
      : t_(text), lookup_(lookup), earlier_(earlier) {}

  // One logical line (a quoted value may span lines). nullopt: does not parse.
  // An empty name: a blank or comment line.
  std::optional<std::pair<std::string, std::string>> next_pair(bool& done) {
    skip_inline_blanks();
    if (at_end()) {
      // An empty name also stands for a blank line, so this flag is what tells the caller to stop.
      done = true;
      return std::pair<std::string, std::string>{};
    }
    if (peek() == '\n' || peek() == '\r' || peek() == '#') {
      skip_to_line_end();
      return std::pair<std::string, std::string>{};
    }
    // A blank must follow the word, so "export=1" still defines a variable named export. Both
    // spellings are seven characters long.
    if (t_.substr(i_).starts_with("export ") || t_.substr(i_).starts_with("export\t")) {
      i_ += 7;
      skip_inline_blanks();
    }
    std::string name;
    while (!at_end() && name_char(peek())) name.push_back(t_[i_++]);
    if (name.empty()) return std::nullopt;
    skip_inline_blanks();
    if (at_end() || peek() != '=') return std::nullopt;
    ++i_;
    skip_inline_blanks();
    std::string value;
    if (!at_end() && peek() == '\'') {
      ++i_;
      // Single quotes take everything up to the next one literally, line breaks included, with no
      // escapes or substitution.
      size_t close = t_.find('\'', i_);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(t_.substr(i_, close - i_));
      i_ = close + 1;
    } else if (!at_end() && peek() == '"') {
      ++i_;
      bool closed = false;
      while (!at_end()) {
        char c = t_[i_++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && !at_end()) {
          char e = t_[i_++];
          switch (e) {
            case 'n': value.push_back('\n'); break;
            case '\\': case '"': case '$': case '\'': value.push_back(e); break;
            // An unknown escape keeps its backslash: \t stays two characters.
            default: value.push_back('\\'); value.push_back(e); break;
          }
        } else if (c == '$') {
          if (!substitute(value)) return std::nullopt;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (!at_end() && peek() != '\n' && peek() != '\r') {
        char c = t_[i_];
        // "#" starts a comment only at the start of the value or after a blank: a#b stays whole,
        // while "a  # b" stops here and is trimmed to "a".
        if (c == '#' && (value.empty() || value.back() == ' ' || value.back() == '\t')) break;
        // A quote inside an unquoted value fails the line, as in A=it's.
        if (c == '\'' || c == '"') return std::nullopt;
        ++i_;
        // The next character is taken literally, even a line break, so \$A gives "$A" without
        // substitution.
        if (c == '\\' && !at_end()) {
          value.push_back(t_[i_++]);
        } else if (c == '$') {
          if (!substitute(value)) return std::nullopt;
        } else {
          value.push_back(c);
        }
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    skip_inline_blanks();
    if (!at_end() && peek() == '#') {
      while (!at_end() && peek() != '\n') ++i_;
    }
    if (!at_end() && peek() == '\r') ++i_;
    // After the value only blanks, a comment or a carriage return may precede the line break;
    // A='x'y fails here.
    if (!at_end() && peek() != '\n') return std::nullopt;
    skip_to_line_end();
    return std::pair<std::string, std::string>{std::move(name), std::move(value)};
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void skip_inline_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++i_;
  }
  void skip_to_line_end() {
    while (!at_end() && peek() != '\n') ++i_;
    if (!at_end()) ++i_;
  }
  // After a "$": "$NAME" or "${NAME}"; a lone "$" stays as it is.
  bool substitute(std::string& value) {
    std::string name;
    if (!at_end() && peek() == '{') {
      ++i_;
      while (!at_end() && peek() != '}') name.push_back(t_[i_++]);
      if (at_end()) return false;
      ++i_;
    } else {
      while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) {
        name.push_back(t_[i_++]);
      }
      if (name.empty()) {
        value.push_back('$');
        return true;
      }
    }
    // The environment wins even when its value is empty. A name found in neither place adds
    // nothing, so "${MISSING}end" gives "end".
    if (auto env = lookup_(name)) {
      value += *env;
    } else if (auto it = earlier_.find(name); it != earlier_.end()) {
      value += it->second;
    }
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
  const Lookup& lookup_;
  const std::map<std::string, std::string>& earlier_;
};

}  // namespace

std::optional<fs::path> find(const fs::path& start) {
  std::error_code ec;
  fs::path dir = start;
  while (true) {
    fs::path candidate = dir / ".env";
    // With the error code overload, a folder that can't be examined counts as having no file
    // instead of throwing.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // The parent of the root is the root itself, so the second test ends the loop there; a
    // relative path ends at its first component.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::vector<std::pair<std::string, std::string>> parse(std::string_view text,
                                                       const Lookup& lookup) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::string> earlier;
  LineParser parser(text, lookup, earlier);
  while (true) {
    bool done = false;
    auto pair = parser.next_pair(done);
    // A failed line ends the parse, but the pairs before it are still returned.
    if (done || !pair) break;
    if (pair->first.empty()) continue;
    // Copied before the pair is moved away below. A repeated name stays in the list twice, and
    // load() lets the first one stand.
    earlier[pair->first] = pair->second;
    pairs.push_back(std::move(*pair));
  }
  return pairs;
}

void load() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto file = find(cwd);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  auto lookup = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  // parse() has returned before the first setenv, so substitution sees the environment as it was
  // before this file.
  for (const auto& [name, value] : parse(content.str(), lookup)) {
    setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  }
}

}  // namespace roro_vor::env::dotenv
