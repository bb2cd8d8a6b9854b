// A real book page, rendered again and again from one context, by our engine and by
// Debian's Jinja2 (/usr/bin/python3 with python3-jinja2) in the same run: a page
// template extending a layout, a navigation tree of 252 nodes drawn by a recursive macro
// that computes each row's indent from its depth, a table of contents, and 250
// paragraphs of mixed Chinese and Latin text with links whose URLs hold "/"; about
// 60 KB of output. The same page 10 and 100 times larger follows. Both outputs must be
// byte for byte equal once ours has its one escaping difference undone (Jinja2 leaves
// "/" as it is where we write "&#x2F;").
//
// Parse times: the page's templates, and an article written out as template text at the
// three sizes, parsed by both engines (Jinja2 parses without compiling).
//
// The engines take turns, one short round each, on one CPU, so that a busy machine
// weighs on both alike. Prints each engine's best round, their ratio, and the median of
// the ratios of the paired rounds.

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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "template-engine/context.hpp"
#include "template-engine/registry.hpp"
#include "template-engine/template.hpp"
#include "template-engine/value.hpp"

namespace {

namespace fs = std::filesystem;
using vellet::Array;
using vellet::Object;
using vellet::Value;

constexpr int kRounds = 10;
constexpr double kSecondsPerRound = 0.2;
constexpr int kScales[] = {1, 10, 100};
constexpr const char* kPython = "/usr/bin/python3";

struct PageTemplates {
  const char* base;
  const char* macros;
  const char* page;
};

// The same page in both languages; they differ only where the syntax does.
constexpr PageTemplates kVellet = {
    R"(<!DOCTYPE html>
<html lang="zh"><head><meta charset="utf-8"><title>{% block title %}{{ book.title }}{% endblock title %}</title></head>
<body>
<nav class="book-nav">{% block nav %}{% endblock nav %}</nav>
<main>{% block content %}{% endblock content %}</main>
<footer>{% block footer %}{{ app.product_name }} | {{ book.title }}{% endblock footer %}</footer>
</body></html>)",
    R"({% macro nav(nodes, current, depth=0) %}<ul>{% for node in nodes %}<li style="padding-left: {% if depth > 0 %}{{ depth * 12 }}px{% else %}0{% endif %}"{% if node.id == current %} class="active"{% endif %}><a href="{{ node.url }}">{{ node.title }}</a>{% if node.children %}{{ self::nav(nodes=node.children, current=current, depth=depth + 1) }}{% endif %}</li>{% endfor %}</ul>{% endmacro nav %})",
    R"({% extends "base.html" %}{% import "macros.html" as m %}
{% block title %}{{ page.title }} - {{ super() }}{% endblock title %}
{% block nav %}{{ m::nav(nodes=book.nav, current=page.id) }}{% endblock nav %}
{% block content %}<h1>{{ page.title | upper }}</h1>
<ol class="toc">{% for h in page.headings %}<li{% if loop.first %} class="first"{% endif %}><a href="#{{ h.anchor }}">{{ loop.index }}. {{ h.text }}</a></li>{% endfor %}</ol>
<p class="meta">{{ page.headings | length }} sections, by {{ page.author | default(value="anonymous") }}</p>
<article>{% for p in page.paragraphs %}{% if p.heading %}<h2 id="{{ p.anchor }}">{{ p.heading }}</h2>{% endif %}
<p>{{ p.text }} <a href="{{ p.url }}">{{ p.link }}</a></p>{% endfor %}</article>
{% endblock content %})",
};

constexpr PageTemplates kJinja = {
    kVellet.base,
    R"({% macro nav(nodes, current, depth=0) %}<ul>{% for node in nodes %}<li style="padding-left: {% if depth > 0 %}{{ depth * 12 }}px{% else %}0{% endif %}"{% if node.id == current %} class="active"{% endif %}><a href="{{ node.url }}">{{ node.title }}</a>{% if node.children %}{{ nav(nodes=node.children, current=current, depth=depth + 1) }}{% endif %}</li>{% endfor %}</ul>{% endmacro %})",
    R"({% extends "base.html" %}{% import "macros.html" as m %}
{% block title %}{{ page.title }} - {{ super() }}{% endblock title %}
{% block nav %}{{ m.nav(nodes=book.nav, current=page.id) }}{% endblock nav %}
{% block content %}<h1>{{ page.title | upper }}</h1>
<ol class="toc">{% for h in page.headings %}<li{% if loop.first %} class="first"{% endif %}><a href="#{{ h.anchor }}">{{ loop.index }}. {{ h.text }}</a></li>{% endfor %}</ol>
<p class="meta">{{ page.headings | length }} sections, by {{ page.author | default("anonymous") }}</p>
<article>{% for p in page.paragraphs %}{% if p.heading %}<h2 id="{{ p.anchor }}">{{ p.heading }}</h2>{% endif %}
<p>{{ p.text }} <a href="{{ p.url }}">{{ p.link }}</a></p>{% endfor %}</article>
{% endblock content %})",
};

// Mixed Chinese and Latin sentences, with "&" and "<" that both engines escape alike.
constexpr const char* kSentences[] = {
    "笔记本里的每一页都可以链接到其他页面, so notes & drafts stay together.",
    "模板引擎把数据变成 HTML: fast, small <and> predictable.",
    "Lorem ipsum dolor sit amet, 中文与 English 混排的段落, consectetur adipiscing elit.",
    "每个文件夹都有自己的路径 and every path is written with slashes.",
    "书的目录是一棵树, drawn by a macro that calls itself for each level.",
};

// 7 chapters of 5 sections of 6 pages per scale: 252 nodes at scale 1. Titles mix
// scripts and hold "&" and "<"; URLs are paths.
Value navigation(int scale) {
  Array chapters;
  int id = 0;
  for (int c = 1; c <= 7 * scale; ++c) {
    Array sections;
    for (int s = 1; s <= 5; ++s) {
      Array pages;
      for (int p = 1; p <= 6; ++p) {
        Object page;
        page["id"] = ++id;
        page["title"] = fmt::format("第{}.{}.{}页: notes & drafts", c, s, p);
        page["url"] = fmt::format("/books/handbook/chapter-{}/section-{}/page-{}", c, s, p);
        pages.push_back(Value(std::move(page)));
      }
      Object section;
      section["id"] = ++id;
      section["title"] = fmt::format("第{}.{}节 <draft>", c, s);
      section["url"] = fmt::format("/books/handbook/chapter-{}/section-{}", c, s);
      section["children"] = Value(std::move(pages));
      sections.push_back(Value(std::move(section)));
    }
    Object chapter;
    chapter["id"] = ++id;
    chapter["title"] = fmt::format("第{}章 Chapter & more", c);
    chapter["url"] = fmt::format("/books/handbook/chapter-{}", c);
    chapter["children"] = Value(std::move(sections));
    chapters.push_back(Value(std::move(chapter)));
  }
  return Value(std::move(chapters));
}

// 250 paragraphs per scale, a heading before every tenth.
Value page_content(int scale) {
  Array headings;
  Array paragraphs;
  for (int i = 0; i < 250 * scale; ++i) {
    Object p;
    if (i % 10 == 0) {
      std::string anchor = fmt::format("section-{}", i / 10 + 1);
      std::string heading = fmt::format("第{}部分 & its <details>", i / 10 + 1);
      Object h;
      h["anchor"] = anchor;
      h["text"] = heading;
      headings.push_back(Value(std::move(h)));
      p["anchor"] = anchor;
      p["heading"] = heading;
    }
    p["text"] = kSentences[i % 5];
    p["url"] = fmt::format("/books/handbook/notes/{}/links/{}", i / 10, i);
    p["link"] = fmt::format("链接 {} &rarr; more", i);
    paragraphs.push_back(Value(std::move(p)));
  }
  Object page;
  page["id"] = 117;
  page["title"] = "Working with notes & templates 模板";
  page["headings"] = Value(std::move(headings));
  page["paragraphs"] = Value(std::move(paragraphs));
  return Value(std::move(page));
}

vellet::context::Context page_context(int scale) {
  Object book;
  book["title"] = "The Kivora Handbook 手册";
  book["nav"] = navigation(scale);
  Object app;
  app["product_name"] = "Kivora Note";
  vellet::context::Context ctx;
  ctx.insert("book", Value(std::move(book)));
  ctx.insert("page", page_content(scale));
  ctx.insert("app", Value(std::move(app)));
  return ctx;
}

// An article written out as template text, for parse times: 250 paragraphs per scale,
// each with a link expression, a condition and a comment now and then.
std::string article_template(int scale) {
  std::string out = "{% extends \"base.html\" %}{% block content %}<article>\n";
  for (int i = 0; i < 250 * scale; ++i) {
    if (i % 10 == 0) {
      out += fmt::format("{{# part {} #}}<h2 id=\"section-{}\">{{{{ page.title }}}} {}</h2>\n",
                         i / 10, i / 10, i / 10);
    }
    out += fmt::format(
        "<p>{} <a href=\"{{{{ app.base_url }}}}/notes/{}\">{{{{ page.links.l{} | default(value=\"链接\") }}}}</a>"
        "{{% if page.id > {} %}} &rarr;{{% endif %}}</p>\n",
        kSentences[i % 5], i, i % 7, i);
  }
  out += "</article>{% endblock content %}";
  return out;
}

// Jinja2 writes filter arguments by position.
std::string to_jinja(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("default(value=", at)) != std::string::npos) {
    text.replace(at, 14, "default(");
  }
  return text;
}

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

// Our output with "/" written as Jinja2 writes it.
std::string unescape_slashes(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("&#x2F;", at)) != std::string::npos) {
    text.replace(at, 6, "/");
    ++at;
  }
  return text;
}

// Jinja2 in a child process that runs a round whenever it is asked to.
class JinjaProcess {
 public:
  bool start(const fs::path& folder, int pages) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return false;
    std::string page_count = std::to_string(pages);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl(kPython, kPython, JINJA_SCRIPT, folder.c_str(), page_count.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    char word[16] = {};
    return std::fscanf(out_, "%15s", word) == 1 && std::string(word) == "ready";
  }
  // Seconds per run of one round ("render N" or "parse NAME"), or a negative number
  // when the child failed.
  double round(const std::string& what, double seconds) {
    std::fprintf(in_, "%s %f\n", what.c_str(), seconds);
    std::fflush(in_);
    double per_run = -1;
    unsigned long runs = 0;
    if (std::fscanf(out_, "%lf %lu", &per_run, &runs) != 2) return -1;
    return per_run;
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

// Seconds per run of `run` over one round of `seconds`, at least one run; negative when
// a run failed.
template <class Run>
double timed(double seconds, Run&& run) {
  std::size_t runs = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (runs == 0 || elapsed < seconds) {
    if (!run()) return -1;
    ++runs;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return elapsed / static_cast<double>(runs);
}

struct Pair {
  double ours = 0;    // best round, seconds per run
  double theirs = 0;  // best round
  double median = 0;  // of the paired rounds' ratios
  bool ok = false;
};

// Paired rounds of both engines, ours first.
template <class Ours>
Pair paired(JinjaProcess& jinja, const std::string& what, Ours&& ours_run, int rounds) {
  Pair out;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double ours = timed(kSecondsPerRound, ours_run);
    double theirs = jinja.round(what, kSecondsPerRound);
    if (ours <= 0 || theirs <= 0) return out;
    if (round == 0 || ours < out.ours) out.ours = ours;
    if (round == 0 || theirs < out.theirs) out.theirs = theirs;
    ratios.push_back(theirs / ours);
  }
  std::sort(ratios.begin(), ratios.end());
  out.median = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
  out.ok = true;
  return out;
}

void print(const std::string& label, const Pair& p) {
  std::cout << fmt::format(
      "{:<26} vellet {:11.2f} us   jinja2 {:11.2f} us   ratio {:5.1f}x best, {:5.1f}x median\n",
      label, p.ours * 1e6, p.theirs * 1e6, p.theirs / p.ours, p.median);
}

}  // namespace

// A chain of `levels` nested folders, one node each, for "--tree".
Value chain_tree(int levels) {
  Value tree(Array{});
  for (int i = levels - 1; i >= 0; --i) {
    Object node;
    node["id"] = i;
    node["title"] = fmt::format("folder {}", i);
    node["url"] = fmt::format("/books/handbook/f{}", i);
    if (!tree.as_array()->empty()) node["children"] = std::move(tree);
    Array level;
    level.push_back(Value(std::move(node)));
    tree = Value(std::move(level));
  }
  return tree;
}

int main(int argc, char** argv) {
  // "--tree LEVELS": the book page's navigation macro over a tree LEVELS folders deep, on
  // the main thread, to find with `ulimit -s` how much stack a level takes.
  if (argc == 3 && std::string(argv[1]) == "--tree") {
    vellet::Vellet registry;
    auto added = registry.add_raw_templates(
        {{"macros.html", kVellet.macros},
         {"tree.html", "{% import \"macros.html\" as m %}{{ m::nav(nodes=tree, current=0) }}"}});
    if (!added.ok()) return 1;
    vellet::context::Context ctx;
    ctx.insert("tree", chain_tree(std::max(1, std::atoi(argv[2]))));
    auto out = registry.render("tree.html", ctx);
    if (!out.ok()) {
      const vellet::errors::SourceError* innermost = &out.error();
      while (innermost->source() != nullptr) innermost = innermost->source();
      std::cout << "failed: " << innermost->display() << "\n";
      return 1;
    }
    std::cout << out->size() << " bytes rendered\n";
    return 0;
  }
  // "--render N [SCALE]" or "--parse N [SCALE]": only our engine, N renders of the book
  // page or N parses of its article (SCALE times larger, 1 by default), for a profiler
  // (valgrind --tool=callgrind) to count.
  if ((argc == 3 || argc == 4) &&
      (std::string(argv[1]) == "--render" || std::string(argv[1]) == "--parse")) {
    int scale = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
    bool render = std::string(argv[1]) == "--render";
    int count = std::atoi(argv[2]);
    vellet::Vellet registry;
    auto added = registry.add_raw_templates({{"base.html", kVellet.base},
                                             {"macros.html", kVellet.macros},
                                             {"page.html", kVellet.page}});
    if (!added.ok()) return 1;
    vellet::context::Context ctx = page_context(scale);
    std::string article = article_template(scale);
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
      if (render) {
        auto out = registry.render("page.html", ctx);
        if (!out.ok()) {
          std::cerr << out.error().display() << "\n";
          for (auto* e = out.error().source(); e; e = e->source()) std::cerr << "  " << e->display() << "\n";
          return 1;
        }
        bytes += out->size();
      } else if (!vellet::Template::create("article.html", std::nullopt, article).ok()) {
        return 1;
      }
    }
    std::cout << bytes << " bytes rendered\n";
    return 0;
  }
  // Both engines on one and the same CPU (the child inherits it), taking turns: whatever
  // else runs on the machine, they meet the same conditions.
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one_cpu);
  ::sched_setaffinity(0, sizeof one_cpu, &one_cpu);

  vellet::Vellet registry;
  auto added = registry.add_raw_templates(
      {{"base.html", kVellet.base}, {"macros.html", kVellet.macros}, {"page.html", kVellet.page}});
  if (!added.ok()) {
    std::cerr << "templates: " << added.error().display() << "\n";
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

  std::vector<vellet::context::Context> contexts;
  std::vector<std::string> outputs;
  std::vector<std::string> articles;
  for (std::size_t n = 0; n < std::size(kScales); ++n) {
    contexts.push_back(page_context(kScales[n]));
    auto first = registry.render("page.html", contexts.back());
    if (!first.ok()) {
      std::cerr << "render: " << first.error().display() << "\n";
      for (auto* e = first.error().source(); e; e = e->source()) {
        std::cerr << "  " << e->display() << "\n";
      }
      fs::remove_all(dir);
      return 1;
    }
    outputs.push_back(std::move(*first));
    write_file(dir / fmt::format("context-{}.json", n),
               vellet::to_json_text(vellet::context::Context(contexts.back()).into_json()));
    articles.push_back(article_template(kScales[n]));
    write_file(dir / "jinja" / fmt::format("article-{}.html", n), to_jinja(articles.back()));
  }

  JinjaProcess jinja;
  if (!jinja.start(dir, static_cast<int>(std::size(kScales)))) {
    std::cout << "jinja2: failed to start (is python3-jinja2 installed for /usr/bin/python3?)\n";
    fs::remove_all(dir);
    return 1;
  }
  bool same = true;
  for (std::size_t n = 0; n < std::size(kScales); ++n) {
    std::string theirs = read_file(dir / fmt::format("jinja-output-{}.html", n));
    if (unescape_slashes(outputs[n]) != theirs) {
      same = false;
      write_file(fmt::format("/tmp/template-render-bench-vellet-{}.html", n), outputs[n]);
      write_file(fmt::format("/tmp/template-render-bench-jinja-{}.html", n), theirs);
    }
  }
  if (!same) {
    std::cout << "outputs differ: the comparison is not like for like\n"
                 "  see /tmp/template-render-bench-vellet-N.html and -jinja-N.html\n";
    fs::remove_all(dir);
    return 1;
  }
  std::cout << fmt::format("outputs identical (\"/\" aside); {} paired rounds of {} s per engine\n",
                           kRounds, kSecondsPerRound);

  bool failed = false;
  for (std::size_t n = 0; n < std::size(kScales); ++n) {
    const vellet::context::Context& ctx = contexts[n];
    Pair p = paired(
        jinja, fmt::format("render {}", n),
        [&] { return registry.render("page.html", ctx).ok(); }, kScales[n] == 100 ? 3 : kRounds);
    if (!p.ok) failed = true;
    print(fmt::format("render {}x ({} KB)", kScales[n], outputs[n].size() / 1024), p);
  }
  for (const char* name : {"base.html", "macros.html", "page.html"}) {
    std::string text = name == std::string("base.html")     ? kVellet.base
                       : name == std::string("macros.html") ? kVellet.macros
                                                            : kVellet.page;
    Pair p = paired(
        jinja, fmt::format("parse {}", name),
        [&] { return vellet::Template::create(name, std::nullopt, text).ok(); }, kRounds);
    if (!p.ok) failed = true;
    print(fmt::format("parse {}", name), p);
  }
  for (std::size_t n = 0; n < std::size(kScales); ++n) {
    const std::string& text = articles[n];
    Pair p = paired(
        jinja, fmt::format("parse article-{}.html", n),
        [&] { return vellet::Template::create("article.html", std::nullopt, text).ok(); },
        kScales[n] == 100 ? 3 : kRounds);
    if (!p.ok) failed = true;
    print(fmt::format("parse article {}x ({} KB)", kScales[n], text.size() / 1024), p);
  }
  fs::remove_all(dir);
  if (failed) {
    std::cout << "a round failed\n";
    return 1;
  }
  return 0;
}
