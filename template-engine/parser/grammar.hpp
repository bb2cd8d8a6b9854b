#pragma once
// The template grammar and its matcher: a PEG run over the text from one named rule,
// giving either the parse tree or the furthest failure with the rules expected and not
// allowed there.
//
// The matcher keeps the language's rule kinds (normal, silent, atomic, compound-atomic,
// non-atomic), implicit whitespace and the way failed rules are noted for messages, so
// that it accepts exactly the texts the language accepts and words its failures the same
// way. Two bounds guard against hostile templates: rule nesting deeper than
// `kMaxRuleDepth` stops the run with a failure at that point (never a stack overflow),
// and the expression rules that alternatives retry at the same place are memoised, so
// backtracking stays polynomial.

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

class VelletParser {
 public:
  // Runs `rule` once from the start of `text`. `text` must outlive the returned tree.
  static std::variant<ParseTree, ParseFailure> parse(Rule rule, std::string_view text);
};

// The length in bytes of the character that begins at `at` (which must be inside
// `text`). A byte that begins no well-formed UTF-8 sequence counts as one character, so
// any input is walked without reading past its end.
std::size_t char_length_at(std::string_view text, std::size_t at);

// The sentence used when the rule depth bound stops a run.
inline constexpr std::string_view kTooDeepReason = "the template is nested too deeply here";

}  // namespace vellet::parser
