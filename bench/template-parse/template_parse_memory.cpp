// Peak memory of parsing large and deeply nested templates. Each template is parsed in
// a child process of its own, so that the peak resident size the kernel reports for
// the child is that parse's alone; the parse runs the registry's way (Template::create:
// parse, whitespace control, the block and macro maps).
//
//   template-parse-memory            every shape
//   template-parse-memory NAME...    the shapes of those names
//
// Prints, per shape: the template's size, the time of the parse, the child's peak
// resident size and the outcome (the nodes made, or the start of the error message).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "template-engine/template.hpp"

namespace {

struct Shape {
  const char* name;
  std::function<std::string()> text;
};

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// "{{ f(f(...f([1, 1, ..., 1])...)) }}": each call encloses all of what follows.
std::string nested_calls(int depth, std::size_t elements) {
  std::string array = "[" + repeat("1,", elements - 1) + "1]";
  return "{{ " + repeat("f(", depth) + array + repeat(")", depth) + " }}";
}

std::vector<Shape> shapes() {
  return {
      {"nested-calls-depth-1", [] { return nested_calls(1, 100'000); }},
      {"nested-calls-depth-60", [] { return nested_calls(60, 100'000); }},
      {"nested-calls-2MB", [] { return nested_calls(60, 1'000'000); }},
      {"variables-10MB", [] { return repeat("{{ x }}", 10 * 1024 * 1024 / 7); }},
      {"array-2MB", [] { return "{{ [" + repeat("1,", 1024 * 1024) + "1] }}"; }},
      {"sum-100000-terms", [] { return "{{ 1" + repeat(" + 1", 99'999) + " }}"; }},
  };
}

// Runs in the child: parses and writes one line of outcome to `fd`.
void parse_and_report(const Shape& shape, int fd) {
  std::string text = shape.text();
  auto start = std::chrono::steady_clock::now();
  auto t = vellet::Template::create("page.html", std::nullopt, text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string outcome;
  if (t.ok()) {
    outcome = std::to_string(t->nodes.size()) + " nodes";
  } else {
    std::string message = t.error().display();
    std::size_t cut = message.find('\n');
    outcome =
        "error: " + message.substr(0, cut) + " ... " +
        message.substr(message.rfind('\n') == std::string::npos ? 0 : message.rfind('\n') + 1);
  }
  char line[512];
  int n = std::snprintf(line, sizeof line, "%zu %.3f %s", text.size(), seconds, outcome.c_str());
  if (write(fd, line, static_cast<std::size_t>(n)) < 0) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-24s %12s %9s %12s  %s\n", "shape", "bytes", "seconds", "peak RSS", "outcome");
  for (const Shape& shape : shapes()) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], shape.name) == 0;
    if (!wanted) continue;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      parse_and_report(shape, pipe_fds[1]);
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) {
      report.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::size_t bytes = 0;
    double seconds = 0;
    int consumed = 0;
    std::sscanf(report.c_str(), "%zu %lf %n", &bytes, &seconds, &consumed);
    std::string outcome = report.empty() ? "the child died (status " + std::to_string(status) + ")"
                                         : report.substr(static_cast<std::size_t>(consumed));
    std::printf("%-24s %12zu %9.3f %9.1f MB  %s\n", shape.name, bytes, seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str());
  }
  return 0;
}
