#pragma once
// Whole-render cases as data: templates and a JSON context in, the exact output or the
// exact error chain out. Header-only test support (no test framework inside), shared
// by every test binary that renders case files.
//
// A case file holds cases one after another:
//
//     === name of the case
//     --- template: base.html            (as many as the case needs; " path=FILE" adds a path)
//     template text
//     --- context                        (optional; a JSON object, default {})
//     {"name": "x"}
//     --- render: page.html              (optional; default the first template)
//     --- output                         (or: --- error)
//     the exact output
//
// A section is the lines after its header up to the next "---" or "===" line; the line
// break before that line is not part of it, and trailing blank lines of a case's last
// section are dropped. " [escaped]" at the end of a section header decodes \n, \t and
// \\ in that section, for texts whose line breaks or blanks at the end matter.
// `--- error` lists the error chain, one display text a line, outermost first. Lines
// starting with "#" before the first case are comments.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "template-engine/context.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/template.hpp"
#include "template-engine/value.hpp"

namespace vellet::testing {

struct CaseTemplate {
  std::string name;
  std::optional<std::string> path;
  std::string text;
};

struct RenderCase {
  std::string name;
  std::vector<CaseTemplate> templates;
  std::string context_json = "{}";
  std::string render_name;
  bool expects_error = false;
  std::string expected;  // the output, or the error chain's lines joined by "\n"
};

// Each display text of the chain, outermost first.
inline std::vector<std::string> error_chain(const errors::SourceError& error) {
  std::vector<std::string> out;
  for (const errors::SourceError* e = &error; e != nullptr; e = e->source()) {
    out.push_back(e->display());
  }
  return out;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace detail {

inline std::string decode_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct Section {
  std::string header;  // after "--- ", without " [escaped]"
  bool escaped = false;
  std::vector<std::string> lines;
};

inline std::string section_text(const Section& s, bool last) {
  std::vector<std::string> lines = s.lines;
  if (last) {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  std::string text = join_lines(lines);
  return s.escaped ? decode_escapes(text) : text;
}

// Fills `c` from its sections; a malformed case names what is wrong.
inline std::optional<std::string> build_case(RenderCase& c, const std::vector<Section>& sections) {
  bool has_expectation = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    std::string text = section_text(s, i + 1 == sections.size());
    if (starts_with(s.header, "template: ")) {
      CaseTemplate t;
      std::string spec = s.header.substr(10);
      if (auto at = spec.find(" path="); at != std::string::npos) {
        t.path = spec.substr(at + 6);
        spec.resize(at);
      }
      t.name = spec;
      t.text = text;
      c.templates.push_back(std::move(t));
    } else if (s.header == "context") {
      c.context_json = text;
    } else if (starts_with(s.header, "render: ")) {
      c.render_name = s.header.substr(8);
    } else if (s.header == "output" || s.header == "error") {
      c.expects_error = s.header == "error";
      c.expected = text;
      has_expectation = true;
    } else {
      return "unknown section '--- " + s.header + "'";
    }
  }
  if (c.templates.empty()) return "no template";
  if (!has_expectation) return "no output or error section";
  if (c.render_name.empty()) c.render_name = c.templates.front().name;
  return std::nullopt;
}

}  // namespace detail

// The cases of a case file's text, or the first malformed case's problem.
inline errors::Result<std::vector<RenderCase>> parse_cases(std::string_view text) {
  std::vector<RenderCase> cases;
  std::istringstream in{std::string(text)};
  std::string line;
  std::optional<RenderCase> current;
  std::vector<detail::Section> sections;
  auto finish = [&]() -> std::optional<std::string> {
    if (!current) return std::nullopt;
    if (auto problem = detail::build_case(*current, sections)) {
      return "case '" + current->name + "': " + *problem;
    }
    cases.push_back(std::move(*current));
    current.reset();
    sections.clear();
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    if (detail::starts_with(line, "=== ")) {
      if (auto problem = finish()) return errors::Error::msg(*problem);
      current = RenderCase{};
      current->name = line.substr(4);
    } else if (!current) {
      continue;  // comments and blank lines before the first case
    } else if (detail::starts_with(line, "--- ")) {
      detail::Section s;
      s.header = line.substr(4);
      constexpr std::string_view kEscaped = " [escaped]";
      if (s.header.size() >= kEscaped.size() &&
          s.header.compare(s.header.size() - kEscaped.size(), kEscaped.size(), kEscaped) == 0) {
        s.escaped = true;
        s.header.resize(s.header.size() - kEscaped.size());
      }
      sections.push_back(std::move(s));
    } else if (sections.empty()) {
      return errors::Error::msg("case '" + current->name + "': text before the first section");
    } else {
      sections.back().lines.push_back(line);
    }
  }
  if (auto problem = finish()) return errors::Error::msg(*problem);
  return cases;
}

inline errors::Result<std::vector<RenderCase>> read_cases(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return errors::Error::msg("cannot read " + file);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_cases(text.str());
}

// Builds the case's registry. Without paths the templates go through
// `add_raw_templates`; with a path they are parsed and stored the way a directory
// loader does it. `prepare` may register extra filters, tests and functions.
inline errors::Result<void> load_case(const RenderCase& c, Vellet& registry) {
  bool with_paths = false;
  for (const CaseTemplate& t : c.templates) with_paths = with_paths || t.path.has_value();
  if (!with_paths) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const CaseTemplate& t : c.templates) entries.emplace_back(t.name, t.text);
    return registry.add_raw_templates(std::move(entries));
  }
  for (const CaseTemplate& t : c.templates) {
    auto parsed = Template::create(t.name, t.path, t.text);
    if (!parsed.ok()) return std::move(parsed).error();
    registry.templates.insert_or_assign(t.name, std::move(*parsed));
  }
  KIV_TRY(registry.build_inheritance_chains());
  return registry.check_macro_files();
}

// What a run gave: the output, or the error chain's lines joined by "\n".
struct Outcome {
  bool failed = false;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// For test frameworks that print values through an ADL PrintTo.
inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.failed ? "error chain:\n" : "output:\n") << o.text;
}

inline Outcome failure(const errors::Error& e) { return Outcome{true, join_lines(error_chain(e))}; }

// Renders the case into a string (`to_file` false) or through a temporary file.
template <class Prepare>
Outcome run_case(const RenderCase& c, Prepare&& prepare, bool to_file) {
  Vellet registry;
  prepare(registry);
  if (auto loaded = load_case(c, registry); !loaded.ok()) return failure(loaded.error());
  auto value = parse_json(c.context_json);
  if (!value.ok()) return failure(value.error());
  auto ctx = context::Context::from_value(std::move(*value));
  if (!ctx.ok()) return failure(ctx.error());
  if (!to_file) {
    auto out = registry.render(c.render_name, *ctx);
    if (!out.ok()) return failure(out.error());
    return Outcome{false, *out};
  }
  char path[] = "/tmp/vellet-render-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return Outcome{true, "cannot create a temporary file"};
  int reader = ::dup(fd);
  auto done = registry.render_to(c.render_name, *ctx, FileWriter(fd));
  std::string written;
  ::lseek(reader, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) {
    written.append(buf, static_cast<std::size_t>(n));
  }
  ::close(reader);
  ::unlink(path);
  if (!done.ok()) return failure(done.error());
  return Outcome{false, written};
}

}  // namespace vellet::testing
