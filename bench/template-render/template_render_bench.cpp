// One realistic book page, rendered again and again from one context: a page template
// extending a layout, a navigation tree of 200 nodes drawn by a recursive macro, a
// table-of-contents loop, filters, escaped titles and 20 KB of HTML content. The same
// page and context are rendered by Jinja2 in the same run; both outputs must be equal.
//
// The engines take turns, one short round each, so that a busy machine (other builds,
// other tests) weighs on both alike. Prints each engine's best round, their ratio, and
// the median of the ratios of the paired rounds.

#include <fmt/format.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "template-engine/context.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/value.hpp"

namespace {

namespace fs = std::filesystem;
using vellet::Array;
using vellet::Object;
using vellet::Value;

constexpr int kRounds = 10;
constexpr double kSecondsPerRound = 0.25;

struct PageTemplates {
  const char* base;
  const char* macros;
  const char* page;
};

// The same page in both languages; they differ only where the syntax does.
constexpr PageTemplates kVellet = {
    R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{% block title %}{{ book.title }}{% endblock title %}</title></head>
<body>
<nav class="book-nav">{% block nav %}{% endblock nav %}</nav>
<main>{% block content %}{% endblock content %}</main>
<footer>{% block footer %}{{ app.product_name }} | {{ book.title }}{% endblock footer %}</footer>
</body></html>)",
    R"({% macro nav(nodes, current, depth=0) %}<ul class="depth-{{ depth }}">{% for node in nodes %}<li{% if node.id == current %} class="active"{% endif %}><a href="{{ node.url }}">{{ node.title }}</a>{% if node.children %}{{ self::nav(nodes=node.children, current=current, depth=depth + 1) }}{% endif %}</li>{% endfor %}</ul>{% endmacro nav %})",
    R"({% extends "base.html" %}{% import "macros.html" as m %}
{% block title %}{{ page.title }} - {{ super() }}{% endblock title %}
{% block nav %}{{ m::nav(nodes=book.nav, current=page.id) }}{% endblock nav %}
{% block content %}<h1>{{ page.title | upper }}</h1>
<ol class="toc">{% for h in page.headings %}<li{% if loop.first %} class="first"{% endif %}><a href="#{{ h.anchor }}">{{ loop.index }}. {{ h.text }}</a></li>{% endfor %}</ol>
<p class="meta">{{ page.headings | length }} sections, by {{ page.author | default(value="anonymous") }}</p>
<article>{{ page.html | safe }}</article>
{% endblock content %})",
};

constexpr PageTemplates kJinja = {
    kVellet.base,
    R"({% macro nav(nodes, current, depth=0) %}<ul class="depth-{{ depth }}">{% for node in nodes %}<li{% if node.id == current %} class="active"{% endif %}><a href="{{ node.url }}">{{ node.title }}</a>{% if node.children %}{{ nav(nodes=node.children, current=current, depth=depth + 1) }}{% endif %}</li>{% endfor %}</ul>{% endmacro %})",
    R"({% extends "base.html" %}{% import "macros.html" as m %}
{% block title %}{{ page.title }} - {{ super() }}{% endblock title %}
{% block nav %}{{ m.nav(nodes=book.nav, current=page.id) }}{% endblock nav %}
{% block content %}<h1>{{ page.title | upper }}</h1>
<ol class="toc">{% for h in page.headings %}<li{% if loop.first %} class="first"{% endif %}><a href="#{{ h.anchor }}">{{ loop.index }}. {{ h.text }}</a></li>{% endfor %}</ol>
<p class="meta">{{ page.headings | length }} sections, by {{ page.author | default("anonymous") }}</p>
<article>{{ page.html | safe }}</article>
{% endblock content %})",
};

// 8 chapters of 4 sections of 5 pages: 200 nodes. Titles hold "&" and "<", which both
// engines escape alike; the URLs are flat file names because the engines differ on "/"
// (ours escapes it).
Value navigation() {
  Array chapters;
  int id = 0;
  for (int c = 1; c <= 8; ++c) {
    Array sections;
    for (int s = 1; s <= 4; ++s) {
      Array pages;
      for (int p = 1; p <= 5; ++p) {
        Object page;
        page["id"] = ++id;
        page["title"] = fmt::format("Page {}.{}.{}: notes & drafts", c, s, p);
        page["url"] = fmt::format("page-{}-{}-{}.html", c, s, p);
        pages.push_back(Value(std::move(page)));
      }
      Object section;
      section["id"] = ++id;
      section["title"] = fmt::format("Section {}.{} <draft>", c, s);
      section["url"] = fmt::format("section-{}-{}.html", c, s);
      section["children"] = Value(std::move(pages));
      sections.push_back(Value(std::move(section)));
    }
    Object chapter;
    chapter["id"] = ++id;
    chapter["title"] = fmt::format("Chapter {} & more", c);
    chapter["url"] = fmt::format("chapter-{}.html", c);
    chapter["children"] = Value(std::move(sections));
    chapters.push_back(Value(std::move(chapter)));
  }
  return Value(std::move(chapters));
}

Value page_content() {
  Array headings;
  std::string html;
  for (int i = 1; html.size() < 20 * 1024; ++i) {
    Object h;
    h["anchor"] = fmt::format("section-{}", i);
    h["text"] = fmt::format("Heading {} & its <details>", i);
    headings.push_back(Value(std::move(h)));
    html += fmt::format(
        "<h2 id=\"section-{}\">Heading {}</h2><p>Lorem ipsum dolor sit amet, consectetur "
        "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. "
        "Ut enim ad minim veniam, quis nostrud <em>exercitation</em> ullamco laboris nisi ut "
        "aliquip ex ea commodo consequat.</p><pre><code>let x = {};</code></pre>\n",
        i, i, i);
  }
  Object page;
  page["id"] = 117;
  page["title"] = "Working with notes & templates";
  page["headings"] = Value(std::move(headings));
  page["html"] = html;
  return Value(std::move(page));
}

vellet::context::Context page_context() {
  Object book;
  book["title"] = "The Kivora Handbook";
  book["nav"] = navigation();
  Object app;
  app["product_name"] = "Kivora Note";
  vellet::context::Context ctx;
  ctx.insert("book", Value(std::move(book)));
  ctx.insert("page", page_content());
  ctx.insert("app", Value(std::move(app)));
  return ctx;
}

// Until the built-in filters exist, the two the page uses stand in under their names;
// once they are registered, the registry's own are used.
class AsciiUpper final : public vellet::builtins::filters::Filter {
 public:
  vellet::errors::Result<Value> filter(const Value& v,
                                       const vellet::builtins::Arguments&) const override {
    std::string out = v.as_string() ? *v.as_string() : std::string();
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Value(std::move(out));
  }
};
class Length final : public vellet::builtins::filters::Filter {
 public:
  vellet::errors::Result<Value> filter(const Value& v,
                                       const vellet::builtins::Arguments&) const override {
    if (const auto* a = v.as_array()) return Value(a->size());
    return Value(0);
  }
};

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Jinja2 in a child process that renders a round whenever it is asked to.
class JinjaProcess {
 public:
  bool start(const fs::path& folder) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execlp("python3", "python3", JINJA_SCRIPT, folder.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    char word[16] = {};
    return std::fscanf(out_, "%15s", word) == 1 && std::string(word) == "ready";
  }
  // Seconds per render of one round, or a negative number when the child failed.
  double round(double seconds, unsigned long& runs) {
    std::fprintf(in_, "round %f\n", seconds);
    std::fflush(in_);
    double per_render = -1;
    if (std::fscanf(out_, "%lf %lu", &per_render, &runs) != 2) return -1;
    return per_render;
  }
  ~JinjaProcess() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// Seconds per render of one round of our engine.
double vellet_round(const vellet::Vellet& registry, const vellet::context::Context& ctx,
                    std::size_t& runs) {
  runs = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < kSecondsPerRound) {
    auto out = registry.render("page.html", ctx);
    if (!out.ok()) return -1;
    ++runs;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return elapsed / static_cast<double>(runs);
}

}  // namespace

int main() {
  // Both engines on one and the same CPU (the child inherits it), taking turns: whatever
  // else runs on the machine, they meet the same conditions.
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one_cpu);
  ::sched_setaffinity(0, sizeof one_cpu, &one_cpu);

  vellet::Vellet registry;
  std::vector<std::string> stand_ins;
  if (registry.filters.count("upper") == 0) {
    registry.filters["upper"] = std::make_shared<AsciiUpper>();
    stand_ins.push_back("upper");
  }
  if (registry.filters.count("length") == 0) {
    registry.filters["length"] = std::make_shared<Length>();
    stand_ins.push_back("length");
  }
  auto added = registry.add_raw_templates(
      {{"base.html", kVellet.base}, {"macros.html", kVellet.macros}, {"page.html", kVellet.page}});
  if (!added.ok()) {
    std::cerr << "templates: " << added.error().display() << "\n";
    return 1;
  }
  vellet::context::Context ctx = page_context();
  auto first = registry.render("page.html", ctx);
  if (!first.ok()) {
    std::cerr << "render: " << first.error().display() << "\n";
    for (auto* e = first.error().source(); e; e = e->source()) {
      std::cerr << "  " << e->display() << "\n";
    }
    return 1;
  }

  char dir_template[] = "/tmp/template-render-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path dir = dir_template;
  write_file(dir / "jinja/base.html", kJinja.base);
  write_file(dir / "jinja/macros.html", kJinja.macros);
  write_file(dir / "jinja/page.html", kJinja.page);
  write_file(dir / "context.json", vellet::to_json_text(vellet::context::Context(ctx).into_json()));

  JinjaProcess jinja;
  if (!jinja.start(dir)) {
    std::cout << "jinja2: failed to start (is python3-jinja2 installed?)\n";
    fs::remove_all(dir);
    return 1;
  }
  std::string jinja_output = read_file(dir / "jinja-output.html");
  double best_ours = 0;
  double best_jinja = 0;
  std::size_t ours_runs = 0;
  unsigned long jinja_runs = 0;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t runs = 0;
    unsigned long their_runs = 0;
    double ours = vellet_round(registry, ctx, runs);
    double theirs = jinja.round(kSecondsPerRound, their_runs);
    if (ours <= 0 || theirs <= 0) {
      std::cout << "a round failed\n";
      fs::remove_all(dir);
      return 1;
    }
    ours_runs += runs;
    jinja_runs += their_runs;
    if (round == 0 || ours < best_ours) best_ours = ours;
    if (round == 0 || theirs < best_jinja) best_jinja = theirs;
    ratios.push_back(theirs / ours);
  }
  fs::remove_all(dir);
  std::sort(ratios.begin(), ratios.end());
  double median = (ratios[(kRounds - 1) / 2] + ratios[kRounds / 2]) / 2;

  std::cout << fmt::format("page: {} bytes of output, 200 navigation nodes\n", first->size());
  if (!stand_ins.empty()) {
    std::cout << fmt::format("stand-in filters (no built-in registered yet): {}\n",
                             fmt::join(stand_ins, ", "));
  }
  std::cout << fmt::format("{} paired rounds of {} s per engine\n", kRounds, kSecondsPerRound);
  std::cout << fmt::format("vellet: {:10.2f} us per render, best round ({} renders)\n",
                           best_ours * 1e6, ours_runs);
  std::cout << fmt::format("jinja2: {:10.2f} us per render, best round ({} renders)\n",
                           best_jinja * 1e6, jinja_runs);
  std::cout << fmt::format(
      "ratio:  jinja2 / vellet = {:.1f}x (best rounds), {:.1f}x (median of paired rounds)\n",
      best_jinja / best_ours, median);
  if (jinja_output != *first) {
    std::cout << "outputs differ: the comparison is not like for like\n";
    write_file("/tmp/template-render-bench-vellet.html", *first);
    write_file("/tmp/template-render-bench-jinja.html", jinja_output);
    std::cout << "  see /tmp/template-render-bench-vellet.html and -jinja.html\n";
    return 1;
  }
  std::cout << "outputs are identical\n";
  return 0;
}
