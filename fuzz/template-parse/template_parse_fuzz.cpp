// Any bytes as a template: the parser must answer with a template or an error, never
// crash, hang or report an internal fault, and what it builds must survive copying and
// printing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "template-engine/parser/ast.hpp"
#include "template-engine/parser/dump.hpp"
#include "template-engine/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = vellet::Template::create("fuzz.html", std::nullopt, text);
  if (!result.ok()) {
    std::string message = result.error().display();
    // A fault of the parser itself (a match the grammar cannot produce) is a bug.
    if (message.empty() || message.rfind("internal error", 0) == 0) {
      std::fprintf(stderr, "parser fault: %s\n", message.c_str());
      std::abort();
    }
    return 0;
  }
  const vellet::Template& t = *result;
  vellet::parser::ast::Body copy = t.nodes;
  if (!(copy == t.nodes)) std::abort();
  std::string tree = vellet::parser::dump(copy);
  (void)tree;
  return 0;
}
