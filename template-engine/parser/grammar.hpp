#pragma once
// The template grammar and its matcher: a PEG run over the text from one named rule,
// giving either the parse tree or the furthest failure with the rules expected and not
// allowed there.
//
// The matcher keeps the language's rule kinds (normal, silent, atomic, compound-atomic,
// non-atomic), implicit whitespace and the way failed rules are noted for messages, so
// that it accepts exactly the texts the language accepts and words its failures the same
// way. Bounds guard against hostile templates: rule nesting deeper than
// `kMaxRuleDepth` stops the run with a failure at that point (never a stack overflow);
// the expression rules that alternatives retry at the same place are memoised, so
// backtracking stays polynomial, and the memo keeps matches by reference, so its memory
// stays proportional to the input; and a run whose matches and memo outgrow
// `kMaxParseMemory` stops with a failure instead of exhausting memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "template-engine/parser/rule.hpp"

namespace vellet::parser {

// How deeply rules may nest in one run. A nested call takes about eight levels, a nested
// if two and a parenthesis one, so this leaves room for some sixty nested calls or two
// hundred and fifty nested ifs, while a run stays within 2 MiB of stack even in a
// sanitizer build (where a level costs up to 4 KiB).
inline constexpr int kMaxRuleDepth = 500;

// How much memory the matches and the memo of one run may take. A page template takes
// about 25 bytes per byte of text, so this admits templates of some 20 MiB.
inline constexpr std::size_t kMaxParseMemory = std::size_t{512} << 20;

// One match, stored flat in pre-order: its children follow it, and `next` is the index
// just past its subtree.
struct Match {
  Rule rule;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t next;
};

class ParseTree;

// A view of one match of a tree; valid while the tree lives.
class Pair {
 public:
  Pair(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  Rule rule() const;
  std::size_t start() const;
  std::size_t end() const;
  std::string_view text() const;

  class Iterator {
   public:
    Iterator(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    Pair operator*() const { return Pair(tree_, index_); }
    Iterator& operator++();
    bool operator!=(const Iterator& o) const { return index_ != o.index_; }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    const ParseTree* tree_;
    std::uint32_t index_;
  };
  struct Children {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };
  // The direct children, in source order.
  Children children() const;

 private:
  const ParseTree* tree_;
  std::uint32_t index_;
};

class ParseTree {
 public:
  ParseTree(std::string_view source, std::vector<Match> matches)
      : source_(source), matches_(std::move(matches)) {}
  std::string_view source() const { return source_; }
  const std::vector<Match>& matches() const { return matches_; }
  // The top-level matches, in source order.
  Pair::Children top() const;

 private:
  friend class Pair;
  std::string_view source_;  // borrowed: the text must outlive the tree
  std::vector<Match> matches_;
};

// Where and why a run failed. `expected` and `unexpected` are sorted by rule number
// without repeats. `reason` is set when a bound stopped the run instead of the grammar;
// it then replaces the lists in the message.
struct ParseFailure {
  std::size_t position = 0;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  std::optional<std::string> reason;
};

// A memoised run is kept for the whole parse when it did at least this much work (rule
// attempts, plus the matches it replayed); cheaper runs go to a small cache that later
// runs overwrite.
inline constexpr std::uint64_t kMemoMinWork = 256;

// How a run memoises and how much memory it may take. The parser always runs with the
// defaults; tests vary them to show that memoising changes no outcome.
struct MatcherSettings {
  std::uint64_t memo_min_work = kMemoMinWork;  // 0: keep every run; the maximum: none
  bool cache = true;
  std::size_t max_memory = kMaxParseMemory;
};

class VelletParser {
 public:
  // Runs `rule` once from the start of `text`. `text` must outlive the returned tree.
  // Running out of memory is a failure with a reason, like the bounds.
  static std::variant<ParseTree, ParseFailure> parse(Rule rule, std::string_view text,
                                                     const MatcherSettings& settings = {});
};

// The length in bytes of the character that begins at `at` (which must be inside
// `text`). A byte that begins no well-formed UTF-8 sequence counts as one character, so
// any input is walked without reading past its end.
std::size_t char_length_at(std::string_view text, std::size_t at);

// The sentences used when a bound stops a run: the rule depth, the memory.
inline constexpr std::string_view kTooDeepReason = "the template is nested too deeply here";
inline constexpr std::string_view kTooLargeReason =
    "the template is too large or too complex to parse (it needs more than 512 MiB)";
inline constexpr std::string_view kOutOfMemoryReason =
    "there is not enough memory to parse the template";

}  // namespace vellet::parser
