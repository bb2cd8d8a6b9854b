// INI through inih: "key = value" lines, "[section]" tables, ";" and "#" comments.
#include <ini.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "formats/formats.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

// inih's defaults read an indented line as the continuation of the value above it (so an
// indented key overwrote the key before it) and cut lines past 200 bytes in two (the rest
// became a line of its own). Debian's build makes these settings variables; they are set
// once for the process, before the first parse, and nothing else here uses inih.
void configure_inih() {
  static std::once_flag once;
  std::call_once(once, [] {
    ini_allow_multiline = false;
    ini_use_stack = false;
    ini_allow_realloc = true;
    // Room for the longest line we pass on, its "\r\n" and the final NUL.
    ini_max_line = static_cast<int>(kMaxIniLineBytes + 3);
  });
}

// Feeds inih the text line by line. inih would split a line longer than its buffer and
// stop at a NUL byte without a word, so both end the parse with an error of ours.
struct LineFeed {
  std::string_view rest;
  size_t line = 0;        // the number of the line being passed on
  bool mid_line = false;  // inih asked for the rest of a line that did not fit
  std::optional<base::Error> error;
};

std::optional<base::Error> check_line(std::string_view line, size_t number) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kMaxIniLineBytes) {
    return base::Error("line " + std::to_string(number) + " is longer than " +
                       std::to_string(kMaxIniLineBytes) + " bytes");
  }
  if (line.find('\0') != std::string_view::npos) {
    return base::Error("NUL character in line " + std::to_string(number));
  }
  return std::nullopt;
}

char* read_line(char* buffer, int size, void* stream) {
  auto* feed = static_cast<LineFeed*>(stream);
  if (feed->rest.empty() || feed->error) return nullptr;
  size_t eol = feed->rest.find('\n');
  size_t line_size = eol == std::string_view::npos ? feed->rest.size() : eol + 1;
  if (!feed->mid_line) {
    ++feed->line;
    feed->error = check_line(feed->rest.substr(0, eol), feed->line);
    if (feed->error) return nullptr;
  }
  if (size < 2) {  // cannot happen for a line that passed the check
    feed->error = base::Error("line " + std::to_string(feed->line) + " is too long");
    return nullptr;
  }
  size_t take = std::min(static_cast<size_t>(size) - 1, line_size);
  std::memcpy(buffer, feed->rest.data(), take);
  buffer[take] = '\0';
  feed->rest.remove_prefix(take);
  feed->mid_line = take < line_size;
  return buffer;
}

int on_entry(void* user, const char* section, const char* name, const char* value) {
  auto& tree = *static_cast<Tree*>(user);
  if (name == nullptr) return 1;  // a section header with no entries yet
  Tree& table = section[0] == '\0' ? tree : tree[section];
  if (!table.is_object()) table = Tree::object();
  table[name] = value == nullptr ? "" : value;
  return 1;
}

}  // namespace

base::Result<Tree> read_ini(std::string_view text) {
  KIV_TRY(limits::check_size(text));
  configure_inih();
  Tree tree = Tree::object();
  LineFeed feed{text};
  int line = ini_parse_stream(&read_line, &feed, &on_entry, &tree);
  if (feed.error) return std::move(*feed.error);
  if (line != 0) return base::Error("invalid ini syntax at line " + std::to_string(line));
  return tree;
}

}  // namespace formats
