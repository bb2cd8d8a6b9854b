// Any bytes as a template: the parser must answer with a template or an error, never
// crash, hang or report an internal fault, and what it builds must survive copying,
// comparing and printing. Memoising may change only the time a parse takes: a run that
// keeps every memoised rule must come out the same as the parser's own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "template-engine/parser/ast.hpp"
#include "template-engine/parser/dump.hpp"
#include "template-engine/parser/grammar.hpp"
#include "template-engine/template.hpp"

namespace {

namespace parser = vellet::parser;

// Keeping every run costs more memory than the parser's own policy; past this size the
// two could meet the memory budget apart.
constexpr std::size_t kComparedSize = 64 * 1024;

bool same_run(const std::variant<parser::ParseTree, parser::ParseFailure>& a,
              const std::variant<parser::ParseTree, parser::ParseFailure>& b) {
  if (a.index() != b.index()) return false;
  if (const auto* fa = std::get_if<parser::ParseFailure>(&a)) {
    const auto& fb = std::get<parser::ParseFailure>(b);
    return fa->position == fb.position && fa->expected == fb.expected &&
           fa->unexpected == fb.unexpected && fa->reason == fb.reason;
  }
  const auto& ma = std::get<parser::ParseTree>(a).matches();
  const auto& mb = std::get<parser::ParseTree>(b).matches();
  if (ma.size() != mb.size()) return false;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    if (ma[i].rule != mb[i].rule || ma[i].start != mb[i].start || ma[i].end != mb[i].end ||
        ma[i].next != mb[i].next) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size <= kComparedSize) {
    parser::MatcherSettings every_run;
    every_run.memo_min_work = 0;
    every_run.cache = false;
    if (!same_run(parser::VelletParser::parse(parser::Rule::template_, text),
                  parser::VelletParser::parse(parser::Rule::template_, text, every_run))) {
      std::fprintf(stderr, "memoising changed the outcome\n");
      std::abort();
    }
  }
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
  for (const auto& node : copy) {
    if (const auto* tag = std::get_if<vellet::parser::ast::node::VariableTag>(&node)) {
      tree += vellet::parser::ast::debug(tag->expr);
    }
  }
  (void)tree;
  return 0;
}
