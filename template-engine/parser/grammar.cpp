/*
 * Matches a template text against a grammar by recursive descent and leaves a flat list of
 * matches, parents before children, which the tree classes walk by index. A parse runs one
 * `Matcher` without message notes and, if that fails, a second one with them. Inside, grammar
 * methods are built from combinators that pass shared state along: position, matches, whitespace
 * mode, lookahead and notes. A rule that fails puts position and matches back, so the next
 * alternative starts clean. Expression rules that get retried at the same place are replayed from
 * a memo or a small cache, and running out of depth or memory budget stops the whole parse.
 */
#include "template-engine/parser/grammar.hpp"

#include <algorithm>
#include <bitset>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>

namespace vellet::parser {

// A `Pair` is just a pointer to its tree and an index, so it is usable only while that tree stays
// where it is.
Rule Pair::rule() const { return tree_->matches_[index_].rule; }
std::size_t Pair::start() const { return tree_->matches_[index_].start; }
std::size_t Pair::end() const { return tree_->matches_[index_].end; }
// The view points into the source text itself and includes whatever the rule consumed, such as the
// quotes of a string.
std::string_view Pair::text() const {
  const Match& m = tree_->matches_[index_];
  return tree_->source_.substr(m.start, m.end - m.start);
}

// `next` is the index just past a match and everything below it, so following it goes to the next
// sibling. With matches 0 (next 4), 1 (next 3), 2 (next 3) and 3 (next 4), stepping from 1 skips
// its child 2 and lands on 3, then on 4, which is the end of 0's children.
Pair::Iterator& Pair::Iterator::operator++() {
  index_ = tree_->matches_[index_].next;
  return *this;
}

// Children directly follow their parent in the list, so the first is at `index_ + 1`. A match
// without children has `next` equal to that same index, which makes the range empty.
Pair::Children Pair::children() const {
  const Match& m = tree_->matches_[index_];
  return {Iterator(tree_, index_ + 1), Iterator(tree_, m.next)};
}

// The top level spans the whole list; stepping by `next` visits just the outermost matches, and an
// empty list gives an empty range.
Pair::Children ParseTree::top() const {
  auto n = static_cast<std::uint32_t>(matches_.size());
  return {Pair::Iterator(this, 0), Pair::Iterator(this, n)};
}

// Byte length of the UTF-8 character at `at`, which must be inside `text`. A bad lead byte, a
// cut-off sequence or a wrong continuation byte counts as 1, so a caller moves forward on
// malformed input too. For C3 A9 the lead gives 0xC3 >> 5 = 6, hence 2, and A9 is a valid
// continuation; for C3 followed by "a" the answer is 1.
std::size_t char_length_at(std::string_view text, std::size_t at) {
  auto b = static_cast<unsigned char>(text[at]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 1;
  // Must come before the loop, which reads up to `at + n - 1`.
  if (at + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

namespace {

// Where the next "{{", "{%" or "{#" starts at or after `from`; the end of `text` when
// none does.
std::size_t next_delimiter(std::string_view text, std::size_t from) {
  // A lone "{" is stepped over: in "a{b{{c" the brace at 1 is followed by "b", so the search goes
  // on and returns 3. A "{" as the last byte is not a delimiter.
  for (std::size_t at = text.find('{', from); at != std::string_view::npos;
       at = text.find('{', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == '{' || text[at + 1] == '%' || text[at + 1] == '#')) {
      return at;
    }
  }
  return text.size();
}

// `NonAtomic` skips whitespace between the elements of a sequence. `CompoundAtomic` does not, but
// inner rules still leave matches. `Atomic` skips none either, and rules started in it leave
// neither matches nor notes.
enum class Mode : std::uint8_t { NonAtomic, CompoundAtomic, Atomic };
// Inside any lookahead no matches are left and the memo is not used. `Negative` also turns the
// notes round: there a rule that matches is noted as unexpected, instead of one that fails being
// noted as expected.
enum class Lookahead : std::uint8_t { None, Positive, Negative };

// The notes of failed rules for the message: the furthest position and the rules noted
// there. `position` -1 stands for "nothing noted yet".
struct Notes {
  std::int64_t position = -1;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
};

// A memoised rule run: its outcome, where it ended, the matches it left and the notes
// it would make starting from no notes at all. Replaying the notes onto any state gives
// what running the rule there would give, because a run only ever keeps, extends or
// replaces the notes at the furthest position.
//
// The matches are kept by reference, never copied per enclosing rule: an entry's
// matches are its own runs of matches (`MemoPart` literals) around the matches of the
// memoised runs inside it (`MemoPart` references to their entries). While the run's
// matches are still part of the tree being built, the literals point into it; only
// when backtracking is about to drop them are they moved to the memo's own store, once.
struct MemoEntry {
  bool ok;
  bool stored;  // the literals are in the memo's store, else in the tree being built
  std::uint32_t end;
  std::uint32_t first_match;  // where the run's matches began in the tree being built
  std::uint32_t match_count;  // all of them, those of the inner runs included
  std::uint32_t parts_offset, parts_count;
  std::int64_t notes_position;
  // In `memo_rules_` the expected rules start at `notes_offset` and the unexpected ones follow
  // directly after them.
  std::uint32_t notes_offset, expected_count, unexpected_count;
};

// `count` matches from `offset` (in the tree being built or in the memo's store, as the
// entry says), or, when `entry` is not kLiteral, all the matches of that entry.
struct MemoPart {
  // Entry indexes must stay below this value, or a reference would be read as a literal.
  static constexpr std::uint32_t kLiteral = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t entry;
  // Zero for a reference, where `expand` goes by `entry` alone.
  std::uint32_t offset;
  std::uint32_t count;
};

// Where the matches of a memoised run (fresh or replayed) lie in the tree being built,
// so that an enclosing memoised run can refer to them instead of copying them.
struct Span {
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t entry;
};

// One entry being expanded: the next of its parts, and where its matches begin.
struct ExpandFrame {
  std::uint32_t entry, part, base;
};

// What one memo entry costs besides itself: its node in the hash map and the bucket.
constexpr std::size_t kMapEntryBytes = 48;
// How many matches are left between two looks at the memory budget.
constexpr std::size_t kBudgetCheckInterval = 4096;

// A run is kept for the whole parse only when it did kMemoMinWork of work: a run that
// encloses retried runs does more work than they do, so what backtracking retries often
// is always kept, and the many small runs of a large template cost no memory for good.
//
// A cheaper run is kept in a small cache until another run takes its place: the
// alternatives that retry a run at the same place do so right after its first try. Its
// matches are copied, fewer than kMemoMinWork of them.
struct CachedRun {
  // No real key can equal this: positions fit in 32 bits and are shifted by 16, so keys stay below
  // 2^48.
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t key = kEmpty;
  bool ok = false;
  std::uint32_t end = 0;
  std::int64_t notes_position = 0;
  std::vector<Match> matches;  // `next` counted from the first of them
  std::vector<Rule> expected, unexpected;
};
// Gives 2^10 = 1024 slots.
constexpr int kCacheBits = 10;

// Multiplying by a large odd constant mixes the key into the high bits, and the shift by 54 keeps
// the top ten, a slot from 0 to 1023. Different keys can share a slot, so a lookup must compare
// the stored key as well.
std::size_t cache_slot(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kCacheBits));
}

// These are the rules that several alternatives try at the same position. `logic_val` tries
// `in_cond` and then `comparison_expr`, and both begin with `string_expr_filter` or
// `basic_expr_filter`; `fn_call` is tried as an operand of "~" and again as a plain value. Without
// the memo, nested calls such as f(f(f(x))) would multiply the work at each level.
bool memoised(Rule r) {
  switch (r) {
    case Rule::logic_val:
    case Rule::basic_expr_filter:
    case Rule::string_expr_filter:
    case Rule::fn_call:
    case Rule::array_filter:
      return true;
    default:
      return false;
  }
}

// One matcher serves one run, as nothing resets its state. Each grammar method either returns true
// with `pos_` moved past what it matched, or returns false with `pos_` and `matches_` as they
// were; the combinators rely on this and do no clean-up between alternatives. Once `fatal_` is set
// that contract no longer matters, since the run can only fail.
class Matcher {
 public:
  // Without `notes`, nothing is noted for a failure's message: a parse that fails is run
  // again with them to tell why.
  Matcher(std::string_view in, const MatcherSettings& settings, bool notes)
      : in_(in), settings_(settings), notes_on_(notes) {
    notes_.position = 0;
    // A page template leaves about one match per four bytes.
    matches_.reserve(in.size() / 4 + 16);
  }

  bool run(Rule start);

  // Empties the matcher, so it is the last call made on it after a successful run.
  std::vector<Match> take_matches() { return std::move(matches_); }
  // A fatal stop takes precedence over the notes: the run was cut short, so the notes gathered
  // until then do not describe why the text failed.
  ParseFailure failure() const {
    ParseFailure f;
    if (fatal_) {
      f.position = fatal_position_;
      f.reason = std::string(fatal_reason_);
      return f;
    }
    f.position = static_cast<std::size_t>(std::max<std::int64_t>(notes_.position, 0));
    f.expected = sorted_unique(notes_.expected);
    f.unexpected = sorted_unique(notes_.unexpected);
    return f;
  }

 private:
  using Self = Matcher;
  using RuleFn = bool (Matcher::*)();

  // `std::unique` drops only neighbouring repeats, so the sort has to come first. The list is
  // taken by value, which leaves the notes untouched.
  static std::vector<Rule> sorted_unique(std::vector<Rule> rules) {
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    return rules;
  }

  // ---- primitives ----

  template <class F>
  bool call(F&& f) {
    // Lets grammar code pass methods such as `&Self::ident` and lambdas side by side to the same
    // combinators.
    if constexpr (std::is_member_function_pointer_v<std::decay_t<F>>) {
      return (this->*f)();
    } else {
      return f();
    }
  }

  bool at_end() const { return pos_ >= in_.size(); }

  // Near the end of the input `substr` returns a shorter view, which then differs from `s`, so no
  // separate bounds check is needed. `pos_` must not exceed the input size, or `substr` throws.
  bool lit(std::string_view s) {
    if (in_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  bool range(char lo, char hi) {
    if (at_end() || in_[pos_] < lo || in_[pos_] > hi) return false;
    ++pos_;
    return true;
  }
  // Moves by a whole character, so that `pos_` does not stop in the middle of a multi-byte one.
  bool any() {
    if (at_end()) return false;
    pos_ += char_length_at(in_, pos_);
    return true;
  }
  bool start_of_input() const { return pos_ == 0; }

  // `WHITESPACE`: silent, one of four characters.
  bool whitespace() {
    if (at_end()) return false;
    char c = in_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos_;
      return true;
    }
    return false;
  }
  // ASCII letters and the underscore only; bytes of multi-byte characters fail both ranges.
  bool name_start() {
    if (at_end()) return false;
    char c = in_[pos_];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      ++pos_;
      return true;
    }
    return false;
  }
  // `all_chars`: silent.
  bool all_chars() { return name_start() || range('0', '9'); }

  // Implicit whitespace: only in non-atomic mode.
  bool skip() {
    // The mode in force at the time of the call decides, so the same `seqw` code skips whitespace
    // under a non-atomic rule and nothing under an atomic or compound one. The result is true even
    // when nothing was skipped, which lets the call sit in an && chain.
    if (mode_ == Mode::NonAtomic) {
      while (whitespace()) {
      }
    }
    return true;
  }

  // ---- combinators ----

  template <class F>
  bool seq(F&& f) {
    // The one place where a half-matched sequence is undone. It goes through `truncate` and not a
    // plain resize, because memo entries may still point at the matches being dropped.
    std::size_t p = pos_;
    std::size_t t = matches_.size();
    if (call(f)) return true;
    pos_ = p;
    truncate(t);
    return false;
  }
  // A sequence with implicit whitespace between its elements.
  template <class F, class... Fs>
  bool seqw(F&& f, Fs&&... fs) {
    // Whitespace is skipped between elements but not before the first or after the last, so a
    // match neither starts nor ends with it unless an element consumed it.
    return seq([&] { return call(f) && ((skip() && call(fs)) && ...); });
  }
  // A sequence of an atomic or compound-atomic definition.
  template <class... Fs>
  bool seqa(Fs&&... fs) {
    return seq([&] { return (call(fs) && ...); });
  }
  template <class... Fs>
  bool choice(Fs&&... fs) {
    // Ordered choice: the first alternative that matches wins and later ones are not tried, so an
    // alternative that is a prefix of another must come after it.
    return (call(fs) || ...);
  }
  template <class F>
  bool opt(F&& f) {
    // The result can be ignored because a failing `f` has already put everything back.
    call(f);
    return true;
  }
  // `e*` with implicit whitespace before every repetition after the first.
  template <class F>
  bool starw(F&& f) {
    // The whitespace and the repetition sit in one `seq`, so when no further repetition follows,
    // the whitespace before it is given back. In "|a |b c" the loop stops right after "b", before
    // the space. A repetition that does not move `pos_` ends the loop, which would otherwise run
    // forever.
    if (!call(f)) return true;
    while (!fatal_) {
      std::size_t before = pos_;
      if (!seq([&] { return skip() && call(f); }) || pos_ == before) break;
    }
    return true;
  }
  // `e*` of an atomic or compound-atomic definition.
  template <class F>
  bool stara(F&& f) {
    while (!fatal_) {
      std::size_t before = pos_;
      if (!call(f) || pos_ == before) break;
    }
    return true;
  }
  // `e+` is `e ~ e*`: the whitespace after the first repetition stays consumed.
  template <class F>
  bool plusw(F&& f) {
    // In contrast to `starw`, trailing whitespace is kept here. For `"a" ~ "b" }}` the
    // `string_concat` match ends at 10, just before the braces, and not at 9 where the second
    // string ends.
    return seq([&] { return call(f) && skip() && starw(f); });
  }
  template <class F>
  bool plusa(F&& f) {
    return seq([&] { return call(f) && stara(f); });
  }
  // `!e`.
  template <class F>
  bool neg(F&& f) {
    // A negation inside a negation looks for a match again, so the flag flips instead of just
    // being set. Only the position needs restoring, as rules leave no matches during a lookahead.
    // A fatal stop must return false explicitly, or the aborted inner run would count as "did not
    // match" and turn into a success.
    Lookahead saved = la_;
    la_ = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    std::size_t p = pos_;
    bool matched = call(f);
    pos_ = p;
    la_ = saved;
    if (fatal_) return false;
    return !matched;
  }

  // Captures a view, so `s` has to outlive the returned callable; the grammar passes string
  // literals.
  auto L(std::string_view s) {
    return [this, s] { return lit(s); };
  }

  // ---- rule kinds ----

  template <class F>
  bool normal(Rule r, F&& body) {
    // Keeps the caller's mode, so whether whitespace is skipped inside depends on where the rule
    // is used.
    return enter(r, body);
  }
  template <class F>
  bool atomic(Rule r, F&& body) {
    // The mode changes inside the body, after `attempt` has decided whether to open a match. The
    // rule itself therefore leaves a match when its caller is not atomic, while the rules under it
    // leave none: `string` gives one match and no child for the kind of quote.
    auto inner = [&] {
      Mode saved = mode_;
      mode_ = Mode::Atomic;
      bool ok = call(body);
      mode_ = saved;
      return ok;
    };
    return enter(r, inner);
  }
  template <class F>
  bool compound(Rule r, F&& body) {
    return with_mode(Mode::CompoundAtomic, r, body);
  }
  template <class F>
  bool nonatomic(Rule r, F&& body) {
    return with_mode(Mode::NonAtomic, r, body);
  }
  template <class F>
  bool with_mode(Mode m, Rule r, F& body) {
    // Here the mode is set before `enter`, so the rule leaves its own match even when called from
    // an atomic one. That is how `content`, an atomic rule, still has `set_tag` or `text` as a
    // child.
    Mode saved = mode_;
    mode_ = m;
    bool ok = enter(r, body);
    mode_ = saved;
    return ok;
  }

  template <class F>
  bool enter(Rule r, F& body) {
    if (fatal_) return false;
    // Runs under a lookahead leave no matches and may note the other way round, and the key says
    // nothing about lookahead, so they must neither fill nor use the memo.
    if (la_ != Lookahead::None || !memoised(r)) return attempt(r, body);
    // The position sits above bit 16, the mode in bits 8 to 15 and the rule in the low eight, so
    // rule values have to stay below 256. Position 5 in mode 0 gives 5 * 65536 = 327680 plus the
    // rule's value.
    std::uint64_t key = (static_cast<std::uint64_t>(pos_) << 16) |
                        (static_cast<std::uint64_t>(mode_) << 8) | static_cast<std::uint64_t>(r);
    if (auto it = memo_.find(key); it != memo_.end()) return replay(it->second);
    // The cache has no slots until a first run is put in it, so indexing it earlier would be out
    // of bounds.
    if (!cache_.empty()) {
      if (const CachedRun& cached = cache_[cache_slot(key)]; cached.key == key) {
        return replay(cached);
      }
    }

    const std::size_t start = pos_;
    // The run starts with no notes of its own, so what gets recorded does not depend on what was
    // noted before it and can be replayed into another state later.
    Notes outer = std::move(notes_);
    notes_ = Notes{};
    const std::size_t first_match = matches_.size();
    const std::uint64_t work_before = work_;
    bool ok = attempt(r, body);
    // An aborted run must not be remembered as a failure of the rule. The outer notes need not be
    // put back, since `failure` reports the fatal reason instead.
    if (fatal_) return false;
    // Both ways of keeping the run read `notes_`, so this has to happen before the run's notes are
    // moved out and merged into the outer ones.
    if (work_ - work_before >= settings_.memo_min_work) {
      record(key, ok, first_match);
    } else if (settings_.cache) {
      cache(key, ok, first_match);
    }

    Notes inner = std::move(notes_);
    notes_ = std::move(outer);
    merge_notes(start, inner.position, inner.expected.begin(), inner.expected.end(),
                inner.unexpected.begin(), inner.unexpected.end());
    return ok;
  }

  // Keeps the run that just ended, which left the matches from `first_match` on.
  void record(std::uint64_t key, bool ok, std::size_t first_match) {
    // Builds the entry from what the run left behind: its matches as parts, then its notes. A
    // failed run is kept too, with no matches and `end` equal to its start, so that the failure is
    // not worked out again.
    auto index = static_cast<std::uint32_t>(entries_.size());
    MemoEntry e{};
    e.ok = ok;
    e.stored = false;
    e.end = static_cast<std::uint32_t>(pos_);
    e.first_match = static_cast<std::uint32_t>(first_match);
    e.match_count = static_cast<std::uint32_t>(matches_.size() - first_match);
    e.parts_offset = static_cast<std::uint32_t>(parts_.size());
    // The spans from `first_match` on are the memoised runs directly inside this one.
    std::size_t inner = spans_.size();
    while (inner > 0 && spans_[inner - 1].start >= first_match) --inner;
    // Walks the run's matches from left to right, alternating between stretches of its own and
    // references to inner entries. With matches 10 to 19 and an inner span of 4 starting at 13,
    // the parts are a literal of 3 from 10, the reference, and a literal of 3 from 17.
    auto at = static_cast<std::uint32_t>(first_match);
    for (std::size_t i = inner; i < spans_.size(); ++i) {
      add_literal(at, spans_[i].start);
      parts_.push_back(MemoPart{spans_[i].entry, 0, spans_[i].count});
      at = spans_[i].start + spans_[i].count;
    }
    add_literal(at, static_cast<std::uint32_t>(matches_.size()));
    // The inner spans are now reachable through this entry; the single span pushed below stands
    // for them, so an outer run refers to this entry alone.
    spans_.resize(inner);
    e.parts_count = static_cast<std::uint32_t>(parts_.size()) - e.parts_offset;
    e.notes_position = notes_.position;
    e.notes_offset = static_cast<std::uint32_t>(memo_rules_.size());
    e.expected_count = static_cast<std::uint32_t>(notes_.expected.size());
    e.unexpected_count = static_cast<std::uint32_t>(notes_.unexpected.size());
    memo_rules_.insert(memo_rules_.end(), notes_.expected.begin(), notes_.expected.end());
    memo_rules_.insert(memo_rules_.end(), notes_.unexpected.begin(), notes_.unexpected.end());
    entries_.push_back(e);
    memo_.emplace(key, index);
    // A run without matches has no literals to save later and nothing for an enclosing run to
    // refer to.
    if (e.match_count > 0) {
      live_.push_back(index);
      spans_.push_back(Span{e.first_match, e.match_count, index});
    }
    check_budget();
  }

  void cache(std::uint64_t key, bool ok, std::size_t first_match) {
    if (cache_.empty()) cache_.resize(std::size_t{1} << kCacheBits);
    // Whatever run held the slot is overwritten; losing it costs a repeated attempt, not
    // correctness.
    CachedRun& c = cache_[cache_slot(key)];
    c.key = key;
    c.ok = ok;
    c.end = static_cast<std::uint32_t>(pos_);
    c.notes_position = notes_.position;
    c.matches.assign(matches_.begin() + static_cast<std::ptrdiff_t>(first_match), matches_.end());
    // Makes the links independent of where the matches lay. A `next` of 53 in a run that began at
    // 50 is kept as 3, and replaying it onto a list of 80 matches gives 83.
    for (Match& m : c.matches) m.next -= static_cast<std::uint32_t>(first_match);
    c.expected.assign(notes_.expected.begin(), notes_.expected.end());
    c.unexpected.assign(notes_.unexpected.begin(), notes_.unexpected.end());
  }

  // Puts back what the run left: matches, end position and notes. No span is pushed, so an
  // enclosing memoised run takes these matches as its own literals.
  bool replay(const CachedRun& c) {
    const std::size_t start = pos_;
    auto base = static_cast<std::uint32_t>(matches_.size());
    for (Match m : c.matches) {
      m.next += base;
      matches_.push_back(m);
    }
    // Replayed matches count as work, so a run made up largely of replays can still reach the
    // threshold for being kept in the memo.
    work_ += 1 + c.matches.size();
    pos_ = c.end;
    merge_notes(start, c.notes_position, c.expected.begin(), c.expected.end(), c.unexpected.begin(),
                c.unexpected.end());
    return c.ok;
  }

  void add_literal(std::uint32_t from, std::uint32_t to) {
    // Two inner runs that lie side by side, or one at the very edge, leave an empty stretch, which
    // gets no part.
    if (to > from) parts_.push_back(MemoPart{MemoPart::kLiteral, from, to - from});
  }

  bool replay(std::uint32_t index) {
    // `base` is taken before `expand` appends, because the span must say where this copy begins.
    // With that span an enclosing run can refer to the entry instead of holding the copied matches
    // as literals.
    const MemoEntry& e = entries_[index];
    const std::size_t start = pos_;
    auto base = static_cast<std::uint32_t>(matches_.size());
    expand(index);
    work_ += 1 + e.match_count;
    if (e.match_count > 0) spans_.push_back(Span{base, e.match_count, index});
    pos_ = e.end;
    auto first = memo_rules_.begin() + e.notes_offset;
    auto mid = first + e.expected_count;
    merge_notes(start, e.notes_position, first, mid, mid, mid + e.unexpected_count);
    check_budget();
    return e.ok;
  }

  // Appends the matches of entry `index`, inner entries expanded in place, by a loop
  // (entries nest as deeply as rules do).
  void expand(std::uint32_t index) {
    using Frame = ExpandFrame;
    // `expand` does not call itself, so one shared stack is enough; it is empty again when the
    // loop ends.
    std::vector<Frame>& stack = expand_stack_;
    stack.push_back(Frame{index, 0, static_cast<std::uint32_t>(matches_.size())});
    while (!stack.empty()) {
      // The frame is copied, because pushing onto the stack below can move its storage.
      Frame f = stack.back();
      const MemoEntry& e = entries_[f.entry];
      if (f.part == e.parts_count) {
        stack.pop_back();
        continue;
      }
      // The part counter advances before an inner frame is pushed, so that on return the outer
      // frame carries on with the part after it.
      ++stack.back().part;
      const MemoPart& part = parts_[e.parts_offset + f.part];
      if (part.entry != MemoPart::kLiteral) {
        stack.push_back(Frame{part.entry, 0, static_cast<std::uint32_t>(matches_.size())});
        continue;
      }
      // Stored literals count `next` from the entry's first match; live ones are where
      // the run left them.
      std::uint32_t shift = e.stored ? 0 : e.first_match;
      // Live literals are read from the same vector that is being appended to. Access is by index
      // and the match is copied before `push_back`, since the vector may reallocate.
      for (std::uint32_t i = 0; i < part.count; ++i) {
        Match m = e.stored ? stored_matches_[part.offset + i] : matches_[part.offset + i];
        // Rebases the link from the entry's first match to this copy. With a live entry that began
        // at 10, a `next` of 14 and a copy at 30, the result is 14 - 10 + 30 = 34. Inner entries
        // expand to the same number of matches as they first had, so links across them stay right.
        m.next = m.next - shift + f.base;
        matches_.push_back(m);
      }
    }
  }

  // Drops the matches from `t` on. The memoised runs whose literals lie there move them
  // to the memo's store first; they are the last ones recorded, so they are found at the
  // end of `live_`.
  void truncate(std::size_t t) {
    if (t >= matches_.size()) return;  // the common case: a failure that left nothing
    // After a fatal stop the memo will not be read again, so nothing needs saving.
    if (!fatal_) {
      bool stored = false;
      // Has to run before the resize below, since it copies out of the part about to be dropped.
      // Later entries sit at the back of `live_`, so the loop can stop at the first one that began
      // before `t`.
      while (!live_.empty() && entries_[live_.back()].first_match >= t) {
        store_literals(entries_[live_.back()]);
        live_.pop_back();
        stored = true;
      }
      while (!spans_.empty() && spans_.back().start >= t) spans_.pop_back();
      if (stored) check_budget();
    }
    matches_.resize(t);
  }

  // Moves only the entry's own stretches; references stay as they are, because the entries they
  // name look after their own literals. Links become relative to the entry's first match and each
  // part is pointed at its new place, which is what `expand` expects once `stored` is set.
  void store_literals(MemoEntry& e) {
    for (std::uint32_t p = 0; p < e.parts_count; ++p) {
      MemoPart& part = parts_[e.parts_offset + p];
      if (part.entry != MemoPart::kLiteral) continue;
      auto offset = static_cast<std::uint32_t>(stored_matches_.size());
      for (std::uint32_t i = 0; i < part.count; ++i) {
        Match m = matches_[part.offset + i];
        m.next -= e.first_match;
        stored_matches_.push_back(m);
      }
      part.offset = offset;
    }
    e.stored = true;
  }

  // What the tree being built and the memo take, roughly, in bytes.
  std::size_t footprint() const {
    // Counts elements in use, not reserved capacity, and leaves out the small cache.
    return (matches_.size() + stored_matches_.size()) * sizeof(Match) +
           parts_.size() * sizeof(MemoPart) + spans_.size() * sizeof(Span) +
           entries_.size() * (sizeof(MemoEntry) + kMapEntryBytes) + memo_rules_.size();
  }

  void check_budget() {
    // Returning early when already fatal keeps the first reason and position from being
    // overwritten.
    if (fatal_ || footprint() <= settings_.max_memory) return;
    fail_fatally(kTooLargeReason);
  }

  // The flag is not cleared again: `enter` refuses new rules, the loops stop, and running rules
  // unwind with false. `reason` is held as a view, so it must outlive the matcher.
  void fail_fatally(std::string_view reason) {
    fatal_ = true;
    fatal_position_ = pos_;
    fatal_reason_ = reason;
  }

  // Adds notes that a run of a memoised rule from `start` made. Notes beyond `start` are
  // added without repeats: no rule that began there is still running, so they can only
  // ever be cleared, never truncated or counted again, and repeats would only grow the
  // lists with every replay.
  template <class It>
  void merge_notes(std::size_t start, std::int64_t position, It exp_b, It exp_e, It unexp_b,
                   It unexp_e) {
    // The furthest position wins. With notes at 40, a run that noted at 33 adds nothing, one at 52
    // replaces them, and one at 40 extends the lists. A run that noted nothing carries -1 and so
    // changes nothing. The ranges must not come from `notes_` itself, as it is cleared and grown
    // here.
    if (position < notes_.position) return;
    if (position > notes_.position) {
      notes_.position = position;
      notes_.expected.clear();
      notes_.unexpected.clear();
    }
    // At the start position repeats are kept, because an enclosing rule that began there still
    // counts these notes in `note` and may cut the lists back to an earlier length.
    if (position == static_cast<std::int64_t>(start)) {
      notes_.expected.insert(notes_.expected.end(), exp_b, exp_e);
      notes_.unexpected.insert(notes_.unexpected.end(), unexp_b, unexp_e);
      return;
    }
    add_missing(notes_.expected, exp_b, exp_e);
    add_missing(notes_.unexpected, unexp_b, unexp_e);
  }

  template <class It>
  static void add_missing(std::vector<Rule>& list, It b, It e) {
    // Marking what is present makes this one pass over each list instead of comparing every pair.
    // Rule values must be below `kRuleCount`, the size of the set.
    std::bitset<kRuleCount> present;
    for (Rule r : list) present.set(static_cast<std::size_t>(r));
    for (; b != e; ++b) {
      if (!present.test(static_cast<std::size_t>(*b))) {
        present.set(static_cast<std::size_t>(*b));
        list.push_back(*b);
      }
    }
  }

  std::size_t notes_at(std::size_t p) const {
    if (notes_.position != static_cast<std::int64_t>(p)) return 0;
    return notes_.expected.size() + notes_.unexpected.size();
  }

  // Runs one rule that is not silent: opens its match, runs its body, then notes it for
  // the message as the language fixes.
  template <class F>
  bool attempt(Rule r, F& body) {
    // Bounds the recursion, so that deeply nested input ends in a reported failure and does not
    // exhaust the call stack. The check comes before any state changes.
    if (depth_ >= kMaxRuleDepth) {
      fail_fatally(kTooDeepReason);
      return false;
    }
    ++work_;
    ++depth_;
    const std::size_t p = pos_;
    const std::size_t index = matches_.size();
    // How long the lists were when this rule began. `note` cuts back to these lengths to swap the
    // inner rules' notes for this rule's own; zero applies when the notes then stood at another
    // position.
    std::size_t expected_index = 0, unexpected_index = 0;
    if (notes_.position == static_cast<std::int64_t>(p)) {
      expected_index = notes_.expected.size();
      unexpected_index = notes_.unexpected.size();
    }
    // Decided in the caller's mode for an atomic rule, because its body switches the mode only
    // later.
    const bool leaves_match = la_ == Lookahead::None && mode_ != Mode::Atomic;
    if (leaves_match) {
      auto at = static_cast<std::uint32_t>(p);
      // The match is opened before the body runs so that it comes ahead of its children. `end` and
      // `next` are placeholders until the rule succeeds, and they are filled in through the index,
      // as a reference would not survive the vector growing.
      matches_.push_back(Match{r, at, at, 0});
      if (matches_.size() % kBudgetCheckInterval == 0) check_budget();
    }
    const std::size_t notes_before = notes_at(p);

    bool ok = call(body);
    --depth_;
    // Comes before the outcome is looked at: with the run aborted, `ok` says nothing about the
    // text.
    if (fatal_) {
      truncate(index);
      pos_ = p;
      return false;
    }
    if (ok) {
      // Under a negative lookahead, a rule that matches is the cause of the failure, so success is
      // noted here and failure is not.
      if (la_ == Lookahead::Negative) {
        note(r, p, expected_index, unexpected_index, notes_before);
      }
      if (leaves_match) {
        matches_[index].end = static_cast<std::uint32_t>(pos_);
        matches_[index].next = static_cast<std::uint32_t>(matches_.size());
      }
    } else {
      if (la_ != Lookahead::Negative) {
        note(r, p, expected_index, unexpected_index, notes_before);
      }
      if (leaves_match) truncate(index);
      pos_ = p;
    }
    return ok;
  }

  void note(Rule r, std::size_t p, std::size_t expected_index, std::size_t unexpected_index,
            std::size_t notes_before) {
    // Rules running in atomic mode are details of a token, so the token's own rule is named in the
    // message instead.
    if (mode_ == Mode::Atomic || !notes_on_) return;
    // When the rules inside made exactly one note here, that note says more than this
    // rule would.
    std::size_t now = notes_at(p);
    // When `macro_def_arg` fails on its first character, `ident` alone was noted there and stays,
    // being the more exact hint. When `in_cond_container` fails at once, several alternatives were
    // noted, and they are replaced by that one name.
    if (now > notes_before && now - notes_before == 1) return;
    auto at = static_cast<std::int64_t>(p);
    if (at == notes_.position) {
      notes_.expected.resize(expected_index);
      notes_.unexpected.resize(unexpected_index);
    }
    // When `p` lies before the furthest position neither branch applies and the note is dropped.
    if (at > notes_.position) {
      notes_.expected.clear();
      notes_.unexpected.clear();
      notes_.position = at;
    }
    if (at == notes_.position) {
      (la_ != Lookahead::Negative ? notes_.expected : notes_.unexpected).push_back(r);
    }
  }

  // ---- constants, names, operators and arrays ----

  bool EOI() {
    // Leaves an empty match at the end of the text, and on failure can be named as what was
    // expected.
    return normal(Rule::EOI, [&] { return at_end(); });
  }
  bool digit() { return range('0', '9'); }
  // A leading zero stands alone: "012" matches just "0" and leaves "12", while "-12" matches
  // whole. After a bare "-" the sequence fails and the sign is given back.
  bool int_() {
    return atomic(Rule::int_, [&] {
      return seqa([&] { return opt(L("-")); },
                  [&] {
                    return lit("0") || seqa([&] { return range('1', '9'); },
                                            [&] { return stara(&Self::digit); });
                  });
    });
  }
  // Needs digits on both sides of the dot and no extra leading zero: "0.5" and "10.25" match, "1."
  // and "00.5" do not.
  bool float_() {
    return atomic(Rule::float_, [&] {
      return seqa([&] { return opt(L("-")); },
                  [&] {
                    return seqa(L("0"), L("."), [&] { return plusa(&Self::digit); }) ||
                           seqa([&] { return range('1', '9'); },
                                [&] { return stara(&Self::digit); }, L("."),
                                [&] { return plusa(&Self::digit); });
                  });
    });
  }
  // A quoted string's body is found by one scan for the closing delimiter.
  bool quoted(char delimiter) {
    // The next delimiter of the same kind closes the string; there are no escapes, and the other
    // two kinds of quote may appear inside. Without a closing one it fails and does not move.
    if (at_end() || in_[pos_] != delimiter) return false;
    std::size_t close = in_.find(delimiter, pos_ + 1);
    if (close == std::string_view::npos) return false;
    pos_ = close + 1;
    return true;
  }
  bool double_quoted_string() {
    return atomic(Rule::double_quoted_string, [&] { return quoted('"'); });
  }
  bool single_quoted_string() {
    return atomic(Rule::single_quoted_string, [&] { return quoted('\''); });
  }
  bool backquoted_quoted_string() {
    return atomic(Rule::backquoted_quoted_string, [&] { return quoted('`'); });
  }
  bool string() {
    return atomic(Rule::string, [&] {
      return choice(&Self::double_quoted_string, &Self::single_quoted_string,
                    &Self::backquoted_quoted_string);
    });
  }
  bool boolean() {
    return normal(Rule::boolean,
                  [&] { return lit("true") || lit("false") || lit("True") || lit("False"); });
  }
  // The whitespace after the word is required and is part of the match, so "or " is an operator
  // while the start of "order" is not.
  bool word_operator(Rule r, std::string_view word) {
    return atomic(r, [&] { return seqa(L(word), &Self::whitespace); });
  }
  bool op_or() { return word_operator(Rule::op_or, "or"); }
  bool op_and() { return word_operator(Rule::op_and, "and"); }
  bool op_not() { return word_operator(Rule::op_not, "not"); }
  bool sign(Rule r, std::string_view s) {
    return normal(r, [&] { return lit(s); });
  }
  bool op_lte() { return sign(Rule::op_lte, "<="); }
  bool op_gte() { return sign(Rule::op_gte, ">="); }
  bool op_lt() { return sign(Rule::op_lt, "<"); }
  bool op_gt() { return sign(Rule::op_gt, ">"); }
  bool op_eq() { return sign(Rule::op_eq, "=="); }
  bool op_ineq() { return sign(Rule::op_ineq, "!="); }
  bool op_plus() { return sign(Rule::op_plus, "+"); }
  bool op_minus() { return sign(Rule::op_minus, "-"); }
  bool op_times() { return sign(Rule::op_times, "*"); }
  bool op_slash() { return sign(Rule::op_slash, "/"); }
  bool op_modulo() { return sign(Rule::op_modulo, "%"); }
  // Has no match of its own; the operator that matched appears directly under the enclosing rule.
  bool basic_op() {
    return choice(&Self::op_plus, &Self::op_minus, &Self::op_times, &Self::op_slash,
                  &Self::op_modulo);
  }
  // "<=" and ">=" come before "<" and ">", which would otherwise match the first character and
  // leave the "=" behind.
  bool comparison_op() {
    return choice(&Self::op_lte, &Self::op_gte, &Self::op_gt, &Self::op_lt, &Self::op_eq,
                  &Self::op_ineq);
  }
  bool ident() {
    return atomic(Rule::ident,
                  [&] { return seqa(&Self::name_start, [&] { return stara(&Self::all_chars); }); });
  }
  // A part after a dot may start with a digit, so "items.0" is one dotted name. A trailing dot is
  // given back.
  bool dotted_part() {
    return seqa(L("."), [&] { return plusa(&Self::all_chars); });
  }
  bool dotted_ident() {
    return atomic(Rule::dotted_ident, [&] {
      return seqa(
          &Self::name_start, [&] { return stara(&Self::all_chars); },
          [&] { return stara(&Self::dotted_part); });
    });
  }
  // Calls `dotted_square_bracket_ident`, which calls this in turn, so brackets nest as in
  // "a[b[0]].c". Both rules are atomic: the whole path is one match without children, and no
  // whitespace is allowed within it.
  bool square_brackets() {
    return atomic(Rule::square_brackets, [&] {
      return seqa(
          L("["),
          [&] { return choice(&Self::int_, &Self::string, &Self::dotted_square_bracket_ident); },
          L("]"));
    });
  }
  bool dotted_square_bracket_ident() {
    return atomic(Rule::dotted_square_bracket_ident, [&] {
      return seqa(&Self::dotted_ident,
                  [&] { return stara([&] { return dotted_part() || square_brackets(); }); });
    });
  }
  // `fn_call` precedes the plain name and `float_` precedes `int_`, since the shorter form would
  // match the beginning of the longer one.
  bool concat_operand() {
    return choice(&Self::fn_call, &Self::float_, &Self::int_, &Self::string,
                  &Self::dotted_square_bracket_ident);
  }
  bool string_concat() {
    return normal(Rule::string_concat, [&] {
      return seqw(&Self::concat_operand,
                  [&] { return plusw([&] { return seqw(L("~"), &Self::concat_operand); }); });
    });
  }
  // The loop takes elements that are followed by a comma, and the optional element takes a last
  // one without it. In "[1, 2]" the 2 is first tried by the loop, given back for lack of a comma
  // and matched again, which is one of the retries the memo answers. "[]" and "[1,]" match too.
  bool array() {
    return nonatomic(Rule::array, [&] {
      return seqw(
          L("["), [&] { return starw([&] { return seqw(&Self::logic_val, L(",")); }); },
          [&] { return opt(&Self::logic_val); }, L("]"));
    });
  }
  bool filters() { return starw(&Self::filter); }
  bool array_filter() {
    return nonatomic(Rule::array_filter, [&] { return seqw(&Self::array, &Self::filters); });
  }
  bool string_array() {
    return nonatomic(Rule::string_array, [&] {
      return seqw(
          L("["), [&] { return starw([&] { return seqw(&Self::string, L(",")); }); },
          [&] { return opt(&Self::string); }, L("]"));
    });
  }

  // ---- expressions, arguments, calls, filters, tests and macro signatures ----

  bool basic_val() {
    return choice(&Self::boolean, &Self::test_not, &Self::test, &Self::macro_call, &Self::fn_call,
                  &Self::dotted_square_bracket_ident, &Self::float_, &Self::int_);
  }
  bool basic_operand() { return seqw(L("("), &Self::basic_expr, L(")")) || basic_val(); }
  // Operands and operators become siblings in source order: "1 + 2 * 3" gives five children, with
  // no precedence applied. Parentheses show up as a nested `basic_expr`.
  bool basic_expr() {
    return normal(Rule::basic_expr, [&] {
      return seqw(&Self::basic_operand, [&] {
        return starw([&] { return seqw(&Self::basic_op, &Self::basic_operand); });
      });
    });
  }
  bool basic_expr_filter() {
    return nonatomic(Rule::basic_expr_filter,
                     [&] { return seqw(&Self::basic_expr, &Self::filters); });
  }
  // `string_concat` needs at least one "~", so a single string falls through to `string`.
  bool string_expr_filter() {
    return nonatomic(Rule::string_expr_filter, [&] {
      return seqw([&] { return string_concat() || string(); }, &Self::filters);
    });
  }
  // With `ident` first, "|f(x)" would match "|f" and leave the arguments behind.
  bool filter() {
    return normal(Rule::filter, [&] { return seqw(L("|"), [&] { return fn_call() || ident(); }); });
  }
  // Allows arithmetic after a filter: in "a | length + 1" the first `basic_expr_filter` ends with
  // the filter, and the loop takes "+ 1".
  bool comparison_val() {
    return normal(Rule::comparison_val, [&] {
      return seqw(&Self::basic_expr_filter, [&] {
        return starw([&] { return seqw(&Self::basic_op, &Self::basic_expr_filter); });
      });
    });
  }
  bool comparison_operand() { return string_expr_filter() || comparison_val(); }
  bool comparison_expr() {
    return normal(Rule::comparison_expr, [&] {
      return seqw(&Self::comparison_operand, [&] {
        return opt([&] { return seqw(&Self::comparison_op, &Self::comparison_operand); });
      });
    });
  }
  bool in_cond_container() {
    return normal(Rule::in_cond_container, [&] {
      return choice(&Self::string_expr_filter, &Self::array_filter,
                    &Self::dotted_square_bracket_ident);
    });
  }
  // Fails on most plain comparisons after its first operand has already matched; `comparison_expr`
  // then begins with the same operand, which is replayed.
  bool in_cond() {
    return nonatomic(Rule::in_cond, [&] {
      return seqw([&] { return string_expr_filter() || basic_expr_filter(); },
                  [&] { return opt(&Self::op_not); }, L("in"), &Self::in_cond_container);
    });
  }
  bool logic_val() {
    return nonatomic(Rule::logic_val, [&] {
      return seqw([&] { return opt(&Self::op_not); },
                  [&] { return in_cond() || comparison_expr(); });
    });
  }
  // "and" and "or" share one flat list, so whoever reads the tree has to apply precedence.
  bool logic_expr() {
    return nonatomic(Rule::logic_expr, [&] {
      return seqw(&Self::logic_val, [&] {
        return starw([&] { return seqw([&] { return op_or() || op_and(); }, &Self::logic_val); });
      });
    });
  }
  // Arrays are not values within `logic_expr`, hence the second alternative.
  bool expr_or_array() { return logic_expr() || array_filter(); }
  bool kwarg() {
    return normal(Rule::kwarg, [&] { return seqw(&Self::ident, L("="), &Self::expr_or_array); });
  }
  bool kwarg_omit_indent() {
    return normal(Rule::kwarg_omit_indent, [&] { return expr_or_array(); });
  }
  // Only the first argument may go unnamed; those after a comma need a name, and one trailing
  // comma is allowed. For "a == 1" `kwarg` takes the first "=" as its sign, fails on the second
  // and backs out, so the whole comparison matches as an unnamed argument.
  bool kwargs() {
    return seqw([&] { return kwarg() || kwarg_omit_indent(); },
                [&] { return starw([&] { return seqw(L(","), &Self::kwarg); }); },
                [&] { return opt(L(",")); });
  }
  bool call_args() {
    return seqw(
        L("("), [&] { return opt(&Self::kwargs); }, L(")"));
  }
  bool fn_call() {
    return nonatomic(Rule::fn_call, [&] { return seqw(&Self::ident, &Self::call_args); });
  }
  bool macro_call() {
    return normal(Rule::macro_call,
                  [&] { return seqw(&Self::ident, L("::"), &Self::ident, &Self::call_args); });
  }
  // Being compound, it allows no whitespace around the "=": "a=1" is an argument with a default. A
  // default is a literal, not an expression.
  bool macro_def_arg() {
    return compound(Rule::macro_def_arg, [&] {
      return seqa(&Self::ident, [&] {
        return opt([&] {
          return seqa(L("="), [&] {
            return choice(&Self::boolean, &Self::string, &Self::float_, &Self::int_);
          });
        });
      });
    });
  }
  bool macro_def_args() {
    return seqw(&Self::macro_def_arg,
                [&] { return starw([&] { return seqw(L(","), &Self::macro_def_arg); }); });
  }
  bool macro_fn() {
    return seqw(
        &Self::ident, L("("), [&] { return opt(&Self::macro_def_args); }, L(")"));
  }
  // Supplies the match that `macro_fn` lacks and switches to non-atomic mode, so whitespace
  // between arguments is allowed although `macro_tag` is compound.
  bool macro_fn_wrapper() {
    return nonatomic(Rule::macro_fn_wrapper, [&] { return macro_fn(); });
  }
  bool test_arg() {
    return normal(Rule::test_arg, [&] { return expr_or_array(); });
  }
  bool test_args() {
    return seqw(&Self::test_arg,
                [&] { return starw([&] { return seqw(L(","), &Self::test_arg); }); });
  }
  bool test_call() {
    return nonatomic(Rule::test_call, [&] {
      return seqw(&Self::ident,
                  [&] { return opt([&] { return seqw(L("("), &Self::test_args, L(")")); }); });
    });
  }
  bool test_not() {
    return normal(Rule::test_not,
                  [&] { return seqw(&Self::dotted_ident, L("is"), L("not"), &Self::test_call); });
  }
  bool test() {
    return normal(Rule::test, [&] { return seqw(&Self::dotted_ident, L("is"), &Self::test_call); });
  }

  // ---- delimiters, tags, text, raw and comments ----

  bool delimiter(Rule r, std::string_view trimming, std::string_view plain) {
    return normal(r, [&] { return lit(trimming) || lit(plain); });
  }
  bool variable_start() { return delimiter(Rule::variable_start, "{{-", "{{"); }
  bool variable_end() { return delimiter(Rule::variable_end, "-}}", "}}"); }
  bool tag_start() { return delimiter(Rule::tag_start, "{%-", "{%"); }
  bool tag_end() { return delimiter(Rule::tag_end, "-%}", "%}"); }
  bool comment_start() { return delimiter(Rule::comment_start, "{#-", "{#"); }
  bool comment_end() { return delimiter(Rule::comment_end, "-#}", "#}"); }
  bool block_start() {
    return choice(&Self::variable_start, &Self::tag_start, &Self::comment_start);
  }

  // `WHITESPACE*` and `WHITESPACE+` inside compound-atomic tags.
  bool ws_star() { return stara(&Self::whitespace); }
  bool ws_plus() { return plusa(&Self::whitespace); }

  // Consumes characters until a closing delimiter begins, and needs at least one. A "-" directly
  // before "#}" is left for `comment_end`.
  bool comment_text() {
    return compound(Rule::comment_text, [&] {
      return plusa([&] { return seqa([&] { return neg(&Self::comment_end); }, &Self::any); });
    });
  }
  bool comment_tag() {
    return compound(Rule::comment_tag, [&] {
      return seqa(&Self::comment_start, &Self::comment_text, &Self::comment_end);
    });
  }
  // The explicit whitespace loop is needed because the rule inherits the compound mode of
  // `include_tag`, where `seqw` skips nothing.
  bool ignore_missing() {
    return normal(Rule::ignore_missing, [&] {
      return seqw(
          L("ignore"), [&] { return starw(&Self::whitespace); }, L("missing"));
    });
  }
  // `tag_start ~ WHITESPACE* ~ keyword ~ WHITESPACE+`, the head of a compound-atomic tag.
  bool tag_head(std::string_view keyword) {
    return seqa(&Self::tag_start, &Self::ws_star, L(keyword), &Self::ws_plus);
  }
  // `WHITESPACE* ~ tag_end`, the tail of a compound-atomic tag.
  bool tag_tail() { return seqa(&Self::ws_star, &Self::tag_end); }

  bool include_tag() {
    return compound(Rule::include_tag, [&] {
      return seqa([&] { return tag_head("include"); }, [&] { return string() || string_array(); },
                  &Self::ws_star, [&] { return opt(&Self::ignore_missing); }, &Self::tag_tail);
    });
  }
  // The tag's own whitespace is spelled out, but the value's rules are non-atomic, so spaces
  // around operators inside it are skipped as usual.
  bool set_like(Rule r, std::string_view keyword) {
    return compound(r, [&] {
      return seqa([&] { return tag_head(keyword); }, &Self::ident, &Self::ws_star, L("="),
                  &Self::ws_star, &Self::expr_or_array, &Self::tag_tail);
    });
  }
  bool set_tag() { return set_like(Rule::set_tag, "set"); }
  bool set_global_tag() { return set_like(Rule::set_global_tag, "set_global"); }
  // `tag_start ~ keyword ~ tag_end`, non-atomic.
  bool bare_tag(Rule r, std::string_view keyword) {
    return nonatomic(r, [&] { return seqw(&Self::tag_start, L(keyword), &Self::tag_end); });
  }
  bool break_tag() { return bare_tag(Rule::break_tag, "break"); }
  bool continue_tag() { return bare_tag(Rule::continue_tag, "continue"); }
  bool block_tag() {
    return compound(Rule::block_tag, [&] {
      return seqa([&] { return tag_head("block"); }, &Self::ident, &Self::tag_tail);
    });
  }
  bool macro_tag() {
    return compound(Rule::macro_tag, [&] {
      return seqa([&] { return tag_head("macro"); }, &Self::macro_fn_wrapper, &Self::tag_tail);
    });
  }
  bool condition_tag(Rule r, std::string_view keyword) {
    return compound(r, [&] {
      return seqa([&] { return tag_head(keyword); }, &Self::logic_expr, &Self::tag_tail);
    });
  }
  bool if_tag() { return condition_tag(Rule::if_tag, "if"); }
  bool elif_tag() { return condition_tag(Rule::elif_tag, "elif"); }
  bool else_tag() { return bare_tag(Rule::else_tag, "else"); }
  // In "{% for k, v in m %}" the comma has to follow the first name directly, while spaces after
  // it are optional. Whitespace is required on both sides of "in".
  bool for_tag() {
    return compound(Rule::for_tag, [&] {
      return seqa([&] { return tag_head("for"); }, &Self::ident,
                  [&] { return opt([&] { return seqa(L(","), &Self::ws_star, &Self::ident); }); },
                  &Self::ws_plus, L("in"), &Self::ws_plus,
                  [&] { return basic_expr_filter() || array_filter(); }, &Self::tag_tail);
    });
  }
  bool filter_tag() {
    return compound(Rule::filter_tag, [&] {
      return seqa([&] { return tag_head("filter"); }, [&] { return fn_call() || ident(); },
                  &Self::tag_tail);
    });
  }
  // The name is optional and is only recorded; no comparison with the opening tag's name takes
  // place here.
  bool named_end_tag(Rule r, std::string_view keyword) {
    return nonatomic(r, [&] {
      return seqw(
          &Self::tag_start, L(keyword), [&] { return opt(&Self::ident); }, &Self::tag_end);
    });
  }
  bool endblock_tag() { return named_end_tag(Rule::endblock_tag, "endblock"); }
  bool endmacro_tag() { return named_end_tag(Rule::endmacro_tag, "endmacro"); }
  bool endif_tag() { return bare_tag(Rule::endif_tag, "endif"); }
  bool endfor_tag() { return bare_tag(Rule::endfor_tag, "endfor"); }
  bool endfilter_tag() { return bare_tag(Rule::endfilter_tag, "endfilter"); }
  bool variable_tag() {
    return nonatomic(Rule::variable_tag, [&] {
      return seqw(&Self::variable_start, &Self::expr_or_array, &Self::variable_end);
    });
  }
  bool super_tag() {
    return nonatomic(Rule::super_tag, [&] {
      return seqw(&Self::variable_start, L("super()"), &Self::variable_end);
    });
  }
  bool text() {
    // Without notes the text is found in one search for the next delimiter: the same
    // end as the character-by-character rule below, which stops at the first "{{", "{%"
    // or "{#" (a "{" is never inside a character). Near the depth bound the rule runs
    // as written, so that it fails where it would.
    if (!notes_on_ && depth_ + 8 < kMaxRuleDepth) {
      return compound(Rule::text, [&] {
        std::size_t end = next_delimiter(in_, pos_);
        // Also true at the end of the input. The rule as written needs at least one character, so
        // an empty text must fail here too.
        if (end == pos_) return false;
        pos_ = end;
        return true;
      });
    }
    return compound(Rule::text, [&] {
      return plusa([&] { return seqa([&] { return neg(&Self::block_start); }, &Self::any); });
    });
  }
  bool raw_tag() { return bare_tag(Rule::raw_tag, "raw"); }
  bool endraw_tag() { return bare_tag(Rule::endraw_tag, "endraw"); }
  // Stops only at a full `endraw_tag`, so other tags and delimiters are kept as plain characters.
  // The text may be empty and still leaves its match, which gives `raw` three children every time.
  bool raw_text() {
    return compound(Rule::raw_text, [&] {
      return stara([&] { return seqa([&] { return neg(&Self::endraw_tag); }, &Self::any); });
    });
  }
  bool raw() {
    return compound(Rule::raw,
                    [&] { return seqa(&Self::raw_tag, &Self::raw_text, &Self::endraw_tag); });
  }

  // ---- content contexts and the template rule ----

  // A body construct: `open ~ content* ~ close`.
  bool body_construct(Rule r, RuleFn open, RuleFn body_content, RuleFn close) {
    return compound(r, [&] {
      return seqa(
          open, [&] { return stara(body_content); }, close);
    });
  }
  bool filter_section() {
    return body_construct(Rule::filter_section, &Self::filter_tag, &Self::filter_section_content,
                          &Self::endfilter_tag);
  }
  bool forloop() {
    return compound(Rule::forloop, [&] {
      return seqa(
          &Self::for_tag, [&] { return stara(&Self::for_content); },
          [&] {
            return stara(
                [&] { return seqa(&Self::else_tag, [&] { return stara(&Self::for_content); }); });
          },
          &Self::endfor_tag);
    });
  }
  // The body rule is passed in so that the surrounding context survives the "if": `for_if` uses
  // `for_content`, so a "break" inside an "if" inside a loop is accepted. Any number of "elif"
  // parts may follow, then at most one "else".
  bool if_chain(Rule r, RuleFn body_content) {
    return compound(r, [&] {
      auto body = [&] { return stara(body_content); };
      return seqa(
          &Self::if_tag, body, [&] { return stara([&] { return seqa(&Self::elif_tag, body); }); },
          [&] { return opt([&] { return seqa(&Self::else_tag, body); }); }, &Self::endif_tag);
    });
  }
  bool macro_if() { return if_chain(Rule::macro_if, &Self::macro_content); }
  bool block_if() { return if_chain(Rule::block_if, &Self::block_content); }
  bool for_if() { return if_chain(Rule::for_if, &Self::for_content); }
  bool filter_section_if() {
    return if_chain(Rule::filter_section_if, &Self::filter_section_content);
  }
  bool content_if() { return if_chain(Rule::content_if, &Self::content); }
  bool block() {
    return body_construct(Rule::block, &Self::block_tag, &Self::block_content, &Self::endblock_tag);
  }
  bool macro_definition() {
    return body_construct(Rule::macro_definition, &Self::macro_tag, &Self::macro_content,
                          &Self::endmacro_tag);
  }
  // The content rules differ in which constructs they admit, and a tag outside its context simply
  // does not match. "break" and "continue" appear only in `for_content`, `super_tag` only in
  // `block_content` and `macro_definition` only in `content`. A new construct has to be added to
  // each context where it is allowed.
  bool filter_section_content() {
    return atomic(Rule::filter_section_content, [&] {
      return choice(&Self::include_tag, &Self::variable_tag, &Self::comment_tag, &Self::set_tag,
                    &Self::set_global_tag, &Self::block, &Self::forloop, &Self::filter_section_if,
                    &Self::raw, &Self::filter_section, &Self::text);
    });
  }
  bool macro_content() {
    return atomic(Rule::macro_content, [&] {
      return choice(&Self::include_tag, &Self::variable_tag, &Self::comment_tag, &Self::set_tag,
                    &Self::set_global_tag, &Self::macro_if, &Self::forloop, &Self::filter_section,
                    &Self::raw, &Self::text);
    });
  }
  // `super_tag` comes before `variable_tag`, which would match "{{ super() }}" as an ordinary
  // function call.
  bool block_content() {
    return atomic(Rule::block_content, [&] {
      return choice(&Self::include_tag, &Self::super_tag, &Self::variable_tag, &Self::comment_tag,
                    &Self::set_tag, &Self::set_global_tag, &Self::block, &Self::block_if,
                    &Self::forloop, &Self::filter_section, &Self::raw, &Self::text);
    });
  }
  bool for_content() {
    return atomic(Rule::for_content, [&] {
      return choice(&Self::include_tag, &Self::variable_tag, &Self::comment_tag, &Self::set_tag,
                    &Self::set_global_tag, &Self::for_if, &Self::forloop, &Self::break_tag,
                    &Self::continue_tag, &Self::filter_section, &Self::raw, &Self::text);
    });
  }
  bool content() {
    return atomic(Rule::content, [&] {
      return choice(&Self::include_tag, &Self::variable_tag, &Self::comment_tag, &Self::set_tag,
                    &Self::set_global_tag, &Self::macro_definition, &Self::block, &Self::content_if,
                    &Self::forloop, &Self::filter_section, &Self::raw, &Self::text);
    });
  }
  // Takes the whitespace around the tag itself, as the compound `template_` does not skip any.
  // When no such tag follows, the whitespace is given back and becomes text.
  bool extends_tag() {
    return compound(Rule::extends_tag, [&] {
      return seqa(
          &Self::ws_star, [&] { return tag_head("extends"); }, &Self::string, &Self::tag_tail,
          &Self::ws_star);
    });
  }
  bool import_macro_tag() {
    return compound(Rule::import_macro_tag, [&] {
      return seqa(
          &Self::ws_star, [&] { return tag_head("import"); }, &Self::string, &Self::ws_plus,
          L("as"), &Self::ws_plus, &Self::ident, &Self::tag_tail, &Self::ws_star);
    });
  }
  // Either one `extends_tag` followed by imports, or at least one import followed by an optional
  // `extends_tag`. With neither it fails, which `template_` allows for.
  bool top_imports() {
    return seqw(&Self::extends_tag, [&] { return starw(&Self::import_macro_tag); }) ||
           seqw([&] { return plusw(&Self::import_macro_tag); },
                [&] { return opt(&Self::extends_tag); });
  }
  // `EOI` is what demands that the whole text matched. The content loop just stops at a construct
  // it cannot match, and the failure then shows up here.
  bool template_() {
    return compound(Rule::template_, [&] {
      return seqa([&] { return start_of_input(); }, [&] { return stara(&Self::comment_tag); },
                  [&] { return opt(&Self::top_imports); }, [&] { return stara(&Self::content); },
                  &Self::EOI);
    });
  }

  RuleFn entry(Rule r);

  // A view of the caller's text, which must outlive the matcher.
  std::string_view in_;
  MatcherSettings settings_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::NonAtomic;
  Lookahead la_ = Lookahead::None;
  // In preorder, including the matches of rules still running, whose `end` and `next` are not yet
  // filled in.
  std::vector<Match> matches_;
  Notes notes_;
  bool notes_on_;
  int depth_ = 0;
  bool fatal_ = false;
  std::size_t fatal_position_ = 0;
  std::string_view fatal_reason_;
  // Rule attempts so far, plus the matches replayed from the memo.
  std::uint64_t work_ = 0;
  // The memo: (position, mode, rule) to the index of its entry.
  std::unordered_map<std::uint64_t, std::uint32_t> memo_;
  // These four lists only grow, so the indexes and offsets that entries and parts hold stay valid
  // for the whole run.
  std::vector<MemoEntry> entries_;
  std::vector<MemoPart> parts_;
  std::vector<Match> stored_matches_;
  std::vector<Rule> memo_rules_;
  // The memoised runs whose matches no enclosing memoised run refers to yet, in order.
  std::vector<Span> spans_;
  // The entries whose literals still point into `matches_`, in the order recorded.
  std::vector<std::uint32_t> live_;
  // Reused by `expand`.
  std::vector<ExpandFrame> expand_stack_;
  // Made at the first run that goes into it.
  std::vector<CachedRun> cache_;
};

// Picks the method a parse starts with. A new rule needs a case here, since a value without one
// falls through to `template_`. Silent rules such as `WHITESPACE` can be started too, but add no
// match of their own.
Matcher::RuleFn Matcher::entry(Rule r) {
  switch (r) {
    case Rule::EOI:
      return &Self::EOI;
    case Rule::WHITESPACE:
      return &Self::whitespace;
    case Rule::int_:
      return &Self::int_;
    case Rule::float_:
      return &Self::float_;
    case Rule::double_quoted_string:
      return &Self::double_quoted_string;
    case Rule::single_quoted_string:
      return &Self::single_quoted_string;
    case Rule::backquoted_quoted_string:
      return &Self::backquoted_quoted_string;
    case Rule::string:
      return &Self::string;
    case Rule::boolean:
      return &Self::boolean;
    case Rule::op_or:
      return &Self::op_or;
    case Rule::op_and:
      return &Self::op_and;
    case Rule::op_not:
      return &Self::op_not;
    case Rule::op_lte:
      return &Self::op_lte;
    case Rule::op_gte:
      return &Self::op_gte;
    case Rule::op_lt:
      return &Self::op_lt;
    case Rule::op_gt:
      return &Self::op_gt;
    case Rule::op_eq:
      return &Self::op_eq;
    case Rule::op_ineq:
      return &Self::op_ineq;
    case Rule::op_plus:
      return &Self::op_plus;
    case Rule::op_minus:
      return &Self::op_minus;
    case Rule::op_times:
      return &Self::op_times;
    case Rule::op_slash:
      return &Self::op_slash;
    case Rule::op_modulo:
      return &Self::op_modulo;
    case Rule::all_chars:
      return &Self::all_chars;
    case Rule::ident:
      return &Self::ident;
    case Rule::dotted_ident:
      return &Self::dotted_ident;
    case Rule::square_brackets:
      return &Self::square_brackets;
    case Rule::dotted_square_bracket_ident:
      return &Self::dotted_square_bracket_ident;
    case Rule::string_concat:
      return &Self::string_concat;
    case Rule::basic_val:
      return &Self::basic_val;
    case Rule::basic_op:
      return &Self::basic_op;
    case Rule::basic_expr:
      return &Self::basic_expr;
    case Rule::basic_expr_filter:
      return &Self::basic_expr_filter;
    case Rule::string_expr_filter:
      return &Self::string_expr_filter;
    case Rule::comparison_val:
      return &Self::comparison_val;
    case Rule::comparison_op:
      return &Self::comparison_op;
    case Rule::comparison_expr:
      return &Self::comparison_expr;
    case Rule::in_cond_container:
      return &Self::in_cond_container;
    case Rule::in_cond:
      return &Self::in_cond;
    case Rule::logic_val:
      return &Self::logic_val;
    case Rule::logic_expr:
      return &Self::logic_expr;
    case Rule::array:
      return &Self::array;
    case Rule::array_filter:
      return &Self::array_filter;
    case Rule::string_array:
      return &Self::string_array;
    case Rule::kwarg:
      return &Self::kwarg;
    case Rule::kwarg_omit_indent:
      return &Self::kwarg_omit_indent;
    case Rule::kwargs:
      return &Self::kwargs;
    case Rule::fn_call:
      return &Self::fn_call;
    case Rule::filter:
      return &Self::filter;
    case Rule::macro_def_arg:
      return &Self::macro_def_arg;
    case Rule::macro_def_args:
      return &Self::macro_def_args;
    case Rule::macro_fn:
      return &Self::macro_fn;
    case Rule::macro_fn_wrapper:
      return &Self::macro_fn_wrapper;
    case Rule::macro_call:
      return &Self::macro_call;
    case Rule::test_arg:
      return &Self::test_arg;
    case Rule::test_args:
      return &Self::test_args;
    case Rule::test_call:
      return &Self::test_call;
    case Rule::test_not:
      return &Self::test_not;
    case Rule::test:
      return &Self::test;
    case Rule::variable_start:
      return &Self::variable_start;
    case Rule::variable_end:
      return &Self::variable_end;
    case Rule::tag_start:
      return &Self::tag_start;
    case Rule::tag_end:
      return &Self::tag_end;
    case Rule::comment_start:
      return &Self::comment_start;
    case Rule::comment_end:
      return &Self::comment_end;
    case Rule::block_start:
      return &Self::block_start;
    case Rule::comment_text:
      return &Self::comment_text;
    case Rule::ignore_missing:
      return &Self::ignore_missing;
    case Rule::include_tag:
      return &Self::include_tag;
    case Rule::comment_tag:
      return &Self::comment_tag;
    case Rule::block_tag:
      return &Self::block_tag;
    case Rule::macro_tag:
      return &Self::macro_tag;
    case Rule::if_tag:
      return &Self::if_tag;
    case Rule::elif_tag:
      return &Self::elif_tag;
    case Rule::else_tag:
      return &Self::else_tag;
    case Rule::for_tag:
      return &Self::for_tag;
    case Rule::filter_tag:
      return &Self::filter_tag;
    case Rule::set_tag:
      return &Self::set_tag;
    case Rule::set_global_tag:
      return &Self::set_global_tag;
    case Rule::endblock_tag:
      return &Self::endblock_tag;
    case Rule::endmacro_tag:
      return &Self::endmacro_tag;
    case Rule::endif_tag:
      return &Self::endif_tag;
    case Rule::endfor_tag:
      return &Self::endfor_tag;
    case Rule::endfilter_tag:
      return &Self::endfilter_tag;
    case Rule::break_tag:
      return &Self::break_tag;
    case Rule::continue_tag:
      return &Self::continue_tag;
    case Rule::variable_tag:
      return &Self::variable_tag;
    case Rule::super_tag:
      return &Self::super_tag;
    case Rule::text:
      return &Self::text;
    case Rule::raw_tag:
      return &Self::raw_tag;
    case Rule::endraw_tag:
      return &Self::endraw_tag;
    case Rule::raw_text:
      return &Self::raw_text;
    case Rule::raw:
      return &Self::raw;
    case Rule::filter_section:
      return &Self::filter_section;
    case Rule::forloop:
      return &Self::forloop;
    case Rule::macro_if:
      return &Self::macro_if;
    case Rule::block_if:
      return &Self::block_if;
    case Rule::for_if:
      return &Self::for_if;
    case Rule::filter_section_if:
      return &Self::filter_section_if;
    case Rule::content_if:
      return &Self::content_if;
    case Rule::block:
      return &Self::block;
    case Rule::macro_definition:
      return &Self::macro_definition;
    case Rule::filter_section_content:
      return &Self::filter_section_content;
    case Rule::macro_content:
      return &Self::macro_content;
    case Rule::block_content:
      return &Self::block_content;
    case Rule::for_content:
      return &Self::for_content;
    case Rule::content:
      return &Self::content;
    case Rule::extends_tag:
      return &Self::extends_tag;
    case Rule::import_macro_tag:
      return &Self::import_macro_tag;
    case Rule::top_imports:
      return &Self::top_imports;
    case Rule::template_:
      return &Self::template_;
  }
  return &Self::template_;
}

// Whitespace before the start rule is not skipped, and a start rule that does not check for the
// end may succeed on a prefix: `int_` on "12abc" matches "12".
bool Matcher::run(Rule start) { return (this->*entry(start))(); }

}  // namespace

std::variant<ParseTree, ParseFailure> VelletParser::parse(Rule rule, std::string_view text,
                                                          const MatcherSettings& settings) {
  // Offsets are stored in 32 bits; no template comes near that size.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    ParseFailure f;
    f.reason = "the template is too large";
    return f;
  }
  try {
    // Most parses succeed: the notes for a message are only kept on the second run of
    // one that failed.
    {
      // The inner scope frees the first run's matches and memo before the second run builds its
      // own.
      Matcher quick(text, settings, false);
      if (quick.run(rule)) return ParseTree(text, quick.take_matches());
    }
    // Runs from the beginning with fresh state, now keeping notes. Should this run succeed, its
    // tree is returned like any other.
    Matcher m(text, settings, true);
    if (m.run(rule)) return ParseTree(text, m.take_matches());
    return m.failure();
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the matcher, so its memory is free again when this short
    // message is built.
    ParseFailure f;
    f.reason = std::string(kOutOfMemoryReason);
    return f;
  }
}

}  // namespace vellet::parser
