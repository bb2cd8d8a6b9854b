#pragma once
// Regular expressions of the built-ins, over PCRE2 in UTF and Unicode-property mode.
//
// A compiled expression is immutable and may be matched by any number of threads at
// once. Patterns that templates write are compiled once per distinct text and kept in a
// bounded process-wide cache, and their matches stop at a match limit, so an expression
// that backtracks without end fails instead of holding a worker.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "template-engine/errors.hpp"

namespace vellet::builtins::regex {

class Regex {
 public:
  // Compiles `pattern` (UTF-8). `$` means the end of the text only. A pattern that does
  // not compile fails with PCRE2's description and the offset ("missing closing
  // parenthesis at offset 1").
  static errors::Result<std::shared_ptr<const Regex>> compile(std::string_view pattern);

  // A template's pattern: as `compile`, through the cache, with the match limit.
  static errors::Result<std::shared_ptr<const Regex>> user(std::string_view pattern);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whether the expression matches anywhere in `subject`. Fails when the match limit is
  // reached or the subject is not valid UTF-8.
  errors::Result<bool> search(std::string_view subject) const;

  // `subject` with every match, found left to right without overlap, replaced by
  // `replacement` (copied as it is: no group references).
  errors::Result<std::string> replace_all(std::string_view subject,
                                          std::string_view replacement) const;

 private:
  struct Code;
  static errors::Result<std::shared_ptr<const Regex>> build(std::string_view pattern, bool limited);
  explicit Regex(Code* code, bool limited) : code_(code), limited_(limited) {}
  errors::Result<bool> match_at(std::string_view subject, std::size_t offset, void* match_data,
                                std::size_t& start, std::size_t& end) const;

  Code* code_;
  bool limited_;  // matches stop at the match limit for templates' patterns
};

}  // namespace vellet::builtins::regex
