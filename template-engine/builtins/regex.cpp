#include "template-engine/builtins/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vellet::builtins::regex {

struct Regex::Code {
  pcre2_code* code;
};

namespace {

// Backtracking steps one match of a template's pattern may take (PCRE2's own default is
// ten times more): ample for real patterns, a quick stop for runaway ones.
constexpr uint32_t kMatchLimit = 1'000'000;
// The cache keeps at most this many patterns, each of at most this many bytes; longer
// patterns are compiled for their call alone.
constexpr std::size_t kCacheEntries = 512;
constexpr std::size_t kCachedPatternBytes = 4096;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
    return fmt::format("PCRE2 error {}", code);
  }
  return reinterpret_cast<const char*>(buffer);
}

// Only read by pcre2_match once made, so threads share it; never freed, as renders may
// still run while the process exits.
pcre2_match_context* limited_context() {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c != nullptr) pcre2_set_match_limit(c, kMatchLimit);
    return c;
  }();
  return context;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

class PatternCache {
 public:
  std::shared_ptr<const Regex> find(std::string_view pattern) {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(std::string(pattern));
    return it == entries_.end() ? nullptr : it->second;
  }

  void keep(std::string_view pattern, std::shared_ptr<const Regex> regex) {
    if (pattern.size() > kCachedPatternBytes) return;
    std::unique_lock lock(mutex_);
    // A template that writes ever new patterns only refills the cache.
    if (entries_.size() >= kCacheEntries) entries_.clear();
    entries_.emplace(std::string(pattern), std::move(regex));
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Regex>> entries_;
};

PatternCache& cache() {
  static PatternCache* c = new PatternCache;  // never freed: renders may run at exit
  return *c;
}

}  // namespace

errors::Result<std::shared_ptr<const Regex>> Regex::build(std::string_view pattern, bool limited) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code == nullptr) {
    return errors::Error::msg(fmt::format("{} at offset {}", pcre2_message(error), offset));
  }
  return std::shared_ptr<const Regex>(new Regex(new Code{code}, limited));
}

errors::Result<std::shared_ptr<const Regex>> Regex::compile(std::string_view pattern) {
  return build(pattern, false);
}

errors::Result<std::shared_ptr<const Regex>> Regex::user(std::string_view pattern) {
  if (auto found = cache().find(pattern)) return found;
  auto compiled = build(pattern, true);
  if (compiled.ok()) cache().keep(pattern, *compiled);
  return compiled;
}

Regex::~Regex() {
  pcre2_code_free(code_->code);
  delete code_;
}

errors::Result<bool> Regex::match_at(std::string_view subject, std::size_t offset, void* match_data,
                                     std::size_t& start, std::size_t& end) const {
  auto* data = static_cast<pcre2_match_data*>(match_data);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       offset, 0, data, limited_ ? limited_context() : nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    return errors::Error::msg(
        fmt::format("Regular expression match failed: {}", pcre2_message(rc)));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  start = ovector[0];
  end = ovector[1];
  return true;
}

errors::Result<bool> Regex::search(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) return errors::Error::msg("Regular expression match failed: out of memory");
  std::size_t start = 0, end = 0;
  return match_at(subject, 0, data.get(), start, end);
}

errors::Result<std::string> Regex::replace_all(std::string_view subject,
                                               std::string_view replacement) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) return errors::Error::msg("Regular expression match failed: out of memory");
  std::string out;
  std::size_t copied = 0;  // subject bytes before this are in `out`
  std::size_t offset = 0;  // where the next search starts
  while (offset <= subject.size()) {
    std::size_t start = 0, end = 0;
    if (!KIV_TRY(match_at(subject, offset, data.get(), start, end))) break;
    out.append(subject.substr(copied, start - copied));
    out.append(replacement);
    copied = end;
    if (end > start) {
      offset = end;
      continue;
    }
    // An empty match: step over one whole character before searching again.
    if (end == subject.size()) break;
    offset = end + 1;
    while (offset < subject.size() &&
           (static_cast<unsigned char>(subject[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace vellet::builtins::regex
