// Any bytes as a document of one format (KIV_FUZZ_FORMAT, fixed per target): the reader
// must answer a tree or an error, never crash, hang or let an exception out, and a tree
// it answers keeps the bounds the readers promise. JSON5 is a superset of JSON, so the
// JSON5 target also reads every document the JSON reader takes and must agree with it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/formats.hpp"

namespace {

int depth(const formats::Tree& tree) {
  if (!tree.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : tree) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void check_agrees_with_json(std::string_view text, const base::Result<formats::Tree>& json5) {
  auto json = formats::read_json(text);
  if (!json.ok()) return;
  if (!json5.ok()) fault("JSON taken, JSON5 refused", json5.error().one_line());
  if (*json != *json5) fault("JSON and JSON5 differ", json->dump() + " vs " + json5->dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const formats::Reader reader = formats::reader_for_extension(KIV_FUZZ_FORMAT);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = reader(text);
  if (std::string_view(KIV_FUZZ_FORMAT) == "json5") check_agrees_with_json(text, result);
  if (!result.ok()) {
    if (result.error().one_line().empty()) fault("empty error", "");
    return 0;
  }
  if (depth(*result) > formats::kMaxDepth) fault("too deep", std::to_string(depth(*result)));
  std::string dumped = result->dump(-1, ' ', false, formats::Tree::error_handler_t::replace);
  (void)dumped;
  return 0;
}
