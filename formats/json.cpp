// JSON through nlohmann/json.
#include <string>

#include "formats/formats.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

// Thrown from the parse callback to stop the parser at the first level too deep; the
// tree the library builds and frees is iterative, but every reader of ours is not.
struct TooDeep {};

bool bound_depth(int enclosing, Tree::parse_event_t event, Tree& /*parsed*/) {
  bool opens = event == Tree::parse_event_t::object_start ||
               event == Tree::parse_event_t::array_start;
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

}  // namespace

base::Result<Tree> read_json(std::string_view text) {
  KIV_TRY(limits::check_size(text));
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
