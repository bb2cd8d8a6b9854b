/*
 * Filters log records, formats them as coloured lines and writes them to standard output or to a
 * test sink. A record passes through write, which asks the installed filter, formats the line with
 * the calling thread's open spans and hands it to emit. The filter and the sink are process-wide
 * atomic pointers; the span stack is separate for each thread. Until install has published a
 * filter, every record is refused.
 */
#include "logging/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>

#include "base/utf8.hpp"

namespace logging {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

// The numbers match the Level enum, with 0 below Error so that "off" blocks errors too. Case is
// ignored; unknown or empty text gives nullopt.
std::optional<int> parse_level(std::string_view text) {
  const std::string lower = base::ascii_lower(text);
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Refusing an empty name keeps "=info" from being stored as a bare level, which is what an empty
// target means in a directive.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35mTRACE\x1b[0m";
    case Level::Debug: return "\x1b[34mDEBUG\x1b[0m";
    case Level::Info: return "\x1b[32m INFO\x1b[0m";
    case Level::Warn: return "\x1b[33m WARN\x1b[0m";
    case Level::Error: return "\x1b[31mERROR\x1b[0m";
  }
  return "";
}

void append_fields(std::string& out, const std::vector<Field>& fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(f.name).append("=").append(f.value);
  }
}

std::atomic<const Filter*> g_filter{nullptr};
std::atomic<Sink> g_sink{nullptr};
// Holds borrowed pointers, outermost span first.
thread_local std::vector<const SpanData*> t_spans;

void emit(std::string_view line) {
  if (Sink sink = g_sink.load(std::memory_order_acquire)) {
    sink(line);
    return;
  }
  // One write per line keeps lines from different threads whole. A line that cannot be
  // written (the reader of a pipe went away, a full disk) is dropped: logging never
  // stops or stalls the work that logs, and it is never retried but for an interrupt.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take part of the line; if 60 of 100 bytes went out, the loop goes on with the
    // remaining 40.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

Filter Filter::parse(std::string_view text, std::vector<std::string>* bad) {
  Filter f;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view raw = text.substr(start, comma == std::string_view::npos ? text.npos
                                                                              : comma - start);
    // Stepping past the end, to size + 1, is what ends the loop. A trailing comma leaves start
    // equal to size, giving one more empty piece, which is skipped without a report.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    std::string_view d = trim(raw);
    if (d.empty()) continue;
    size_t eq = d.find('=');
    std::optional<int> level;
    std::string target;
    if (eq == std::string_view::npos) {
      level = parse_level(d);
    } else {
      std::string_view t = trim(d.substr(0, eq));
      if (valid_target(t)) {
        target = std::string(t);
        level = parse_level(trim(d.substr(eq + 1)));
      }
    }
    // Reached without a level in two ways: the level word is unknown, or the target was invalid
    // and its level was not even parsed.
    if (!level) {
      if (bad) bad->push_back("invalid log directive \"" + std::string(d) + "\"");
      continue;
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                             [&](const Directive& x) { return x.target == target; });
    if (same != f.directives_.end()) {
      same->max = *level;
    } else {
      f.directives_.push_back(Directive{std::move(target), *level});
    }
  }
  // Filter::enabled stops at the first match, so longest-first order is what makes the most
  // specific target win.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) {
                     return a.target.size() > b.target.size();
                   });
  // Level has no value for "off", so the maximum starts at Error; a filter of just "off" still
  // reports Error here.
  int max = 1;
  bool has_default = false;
  for (const auto& d : f.directives_) {
    max = std::max(max, d.max);
    has_default = has_default || d.target.empty();
  }
  f.max_ = static_cast<Level>(max);
  // Appending after the sort keeps the order valid, since an empty target is the shortest and
  // matches everything.
  if (!has_default) f.directives_.push_back(Directive{"", 1});
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // Plain prefix comparison. When the record's target is shorter than the directive's, substr
    // yields the shorter text and the two differ.
    if (target.substr(0, d.target.size()) == d.target) {
      return static_cast<int>(level) <= d.max;
    }
  }
  return level == Level::Error;
}

void install(Filter filter) {
  static std::unique_ptr<const Filter> owned;
  static std::atomic<bool> done{false};
  // The exchange lets exactly one caller continue, even when several threads arrive together.
  if (done.exchange(true)) return;
  owned = std::make_unique<const Filter>(std::move(filter));
  // The release store pairs with the acquire load in enabled, so a thread that sees the pointer
  // also sees the finished filter.
  g_filter.store(owned.get(), std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
  const Filter* f = g_filter.load(std::memory_order_acquire);
  return f != nullptr && f->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields) {
  // Checked here as well as in KIV_LOG, because write can be called without the macro.
  if (!enabled(level, target)) return;
  emit(format_line(std::chrono::system_clock::now(), level, t_spans, target, message, fields));
}

std::string format_line(std::optional<std::chrono::system_clock::time_point> time, Level level,
                        const std::vector<const SpanData*>& spans, std::string_view target,
                        std::string_view message, const std::vector<Field>& fields) {
  std::string out;
  out.reserve(96 + message.size());
  out.append(kDim);
  if (time) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(time->time_since_epoch());
    // Rounding down keeps the fraction non-negative before 1970: -1 microsecond becomes second -1
    // and fraction 999999.
    std::time_t secs = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(us).count());
    auto frac = us.count() - static_cast<long long>(secs) * 1000000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    out.append(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac));
  } else {
    out.append("<unknown time>");
  }
  out.append(kReset).append(" ").append(level_text(level)).append(" ");
  for (const SpanData* span : spans) {
    out.append(kBold).append(span->name).append(kReset);
    if (!span->fields.empty()) {
      out.append(kBold).append("{").append(kReset);
      append_fields(out, span->fields);
      out.append(kBold).append("}").append(kReset);
    }
    out.append(kDim).append(":").append(kReset);
  }
  if (!spans.empty()) out.append(" ");
  out.append(kDim).append(target).append(kReset).append(kDim).append(":").append(kReset);
  out.append(" ").append(message);
  if (!fields.empty()) {
    out.append(" ");
    append_fields(out, fields);
  }
  // The newline is part of the string so that emit can send the whole line in one write.
  out.append("\n");
  return out;
}

// Stores the address, so the span must outlive the scope. The destructor pops whatever is last, so
// scopes must end in reverse order on the thread that opened them.
SpanScope::SpanScope(const SpanData& span) { t_spans.push_back(&span); }
SpanScope::~SpanScope() { t_spans.pop_back(); }

void set_sink_for_test(Sink sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace logging
