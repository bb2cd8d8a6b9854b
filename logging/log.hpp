#pragma once
// The process logger: one line per record on standard output, filtered by directives.
//
// Records emitted before `install` are dropped, never replayed: configuration is read
// before the logger exists. Lines carry ANSI colour codes whether or not standard
// output is a terminal.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string name;
  std::string value;
};

// A span encloses the records logged while it is entered on the current thread.
struct SpanData {
  std::string name;
  std::vector<Field> fields;
};

// The directive filter: "level" or "target=level", comma separated. A directive for a
// target applies to every target that begins with its text; the longest matching
// target decides; with no match, only errors pass.
class Filter {
 public:
  // Parses `text`. Each directive that does not parse is described in `bad` (when
  // given) and skipped.
  static Filter parse(std::string_view text, std::vector<std::string>* bad = nullptr);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through.
  Level max_level() const { return max_; }

 private:
  struct Directive {
    std::string target;  // "" for a bare level
    int max;             // 0 means off
  };
  std::vector<Directive> directives_;  // longest target first
  Level max_ = Level::Error;
};

// Installs the filter for the whole process; later calls are ignored.
void install(Filter filter);

// Whether a record would be written (false before `install`).
bool enabled(Level level, std::string_view target);

// Writes one record if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields = {});

// Formats one line (without writing it): the time stamp, level, spans, target, message
// and fields, ending in "\n". A missing time stands for an unreadable clock.
std::string format_line(std::optional<std::chrono::system_clock::time_point> time, Level level,
                        const std::vector<const SpanData*>& spans, std::string_view target,
                        std::string_view message, const std::vector<Field>& fields);

// Enters a span on the current thread until destroyed. Work that moves between threads
// (a coroutine resumed elsewhere) enters its span again where it resumes.
class SpanScope {
 public:
  explicit SpanScope(const SpanData& span);
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;
};

// Redirects the line sink (tests); nullptr restores standard output.
using Sink = void (*)(std::string_view line);
void set_sink_for_test(Sink sink);

}  // namespace logging

#define KIV_LOG(level, target, ...)                                            \
  do {                                                                         \
    if (::logging::enabled(level, target)) {                                   \
      ::logging::write(level, target, ::fmt::format(__VA_ARGS__));             \
    }                                                                          \
  } while (0)
#define KIV_ERROR(target, ...) KIV_LOG(::logging::Level::Error, target, __VA_ARGS__)
#define KIV_WARN(target, ...) KIV_LOG(::logging::Level::Warn, target, __VA_ARGS__)
#define KIV_INFO(target, ...) KIV_LOG(::logging::Level::Info, target, __VA_ARGS__)
#define KIV_DEBUG(target, ...) KIV_LOG(::logging::Level::Debug, target, __VA_ARGS__)
#define KIV_TRACE(target, ...) KIV_LOG(::logging::Level::Trace, target, __VA_ARGS__)
