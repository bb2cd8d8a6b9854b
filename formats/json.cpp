// JSON through nlohmann/json.
#include <algorithm>
#include <string>

#include "formats/formats.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

// Thrown from the parse callback to stop the parser at the first level too deep; the
// tree the library builds and frees is iterative, but every reader of ours is not.
struct TooDeep {};

bool bound_depth(int enclosing, Tree::parse_event_t event, Tree& /*parsed*/) {
  bool opens =
      event == Tree::parse_event_t::object_start || event == Tree::parse_event_t::array_start;
  if (opens && enclosing >= kMaxDepth) throw TooDeep{};
  return true;
}

// The library's message without its "[json.exception.…] " tag.
std::string untagged(const std::exception& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// The library takes a NUL byte for the end of the input and would silently drop what
// follows ("{...}\0garbage" reads as "{...}"); JSON allows it nowhere unescaped.
base::Status refuse_nul(std::string_view text) {
  size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  std::string_view before = text.substr(0, at);
  size_t line_start = before.rfind('\n');
  size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return base::Error("unexpected NUL character at line " +
                     std::to_string(1 + std::count(before.begin(), before.end(), '\n')) +
                     " column " + std::to_string(column));
}

}  // namespace

base::Result<Tree> read_json(std::string_view text) {
  KIV_TRY(limits::check_size(text));
  KIV_TRY(refuse_nul(text));
  try {
    return Tree::parse(text, &bound_depth);
  } catch (const TooDeep&) {
    return base::Error(limits::too_deep());
  } catch (const Tree::parse_error& e) {
    // The reader quotes the text it last read, which may be a secret: keep only the
    // position and the reason.
    std::string what = e.what();
    size_t quoted = what.find("; last read:");
    if (quoted != std::string::npos) what.erase(quoted);
    return base::Error(what);
  } catch (const Tree::out_of_range& e) {
    // A number that overflows a double, such as 1e400 ("number overflow parsing '…'").
    std::string what = untagged(e);
    constexpr size_t kShown = 80;
    if (what.size() > kShown) what = what.substr(0, kShown) + "…";
    return base::Error(std::string(limits::kNumberOutOfRange) + ": " + what);
  }
}

}  // namespace formats
