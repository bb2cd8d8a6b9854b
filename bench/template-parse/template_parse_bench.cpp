// Parsing a page template of about 10 KB, as a published site's page templates are:
// a header, blocks, loops, conditions, filters, macro calls and plenty of markup.
// The renderer's benchmarks measure against the same page.

#include <benchmark/benchmark.h>

#include <string>

#include "template-engine/parser/parser.hpp"
#include "template-engine/template.hpp"

namespace {

const char* kHeader = R"({% extends "base.html" %}
{% import "macros.html" as m %}
)";

const char* kSection = R"({% block section_{{N}} %}
<section class="notes {{ page.kind | lower }}" id="s{{N}}">
  <h2>{{ section.title | title | truncate(length=60) }}</h2>
  {%- if section.notes | length > 0 and not section.hidden %}
  <ul class="list">
    {% for note in section.notes | sort(attribute="updated") %}
    <li class="{% if loop.first %}first{% elif loop.last %}last{% else %}mid{% endif %}">
      <a href="{{ base_url ~ '/notes/' ~ note.id }}">{{ note.title | default(value="Untitled") }}</a>
      <time datetime="{{ note.updated | date(format='%Y-%m-%d') }}">{{ note.updated | date }}</time>
      {% if note.tags and note.tags | length >= 1 %}{% for tag in note.tags %}<span>{{ tag.name }}</span>{% endfor %}{% endif %}
      {{ m::badge(label=note.status, level=note.level * 2 + 1) }}
    </li>
    {% endfor %}
  </ul>
  {% else %}
  <p class="empty">{{ t(key="notes.none", lang=lang) }}</p>
  {%- endif %}
  {# counters for the footer #}
  {% set_global total = total + section.notes | length %}
</section>
{% endblock section_{{N}} %}
)";

std::string page_template() {
  std::string page = kHeader;
  for (int n = 0; page.size() < 10 * 1024; ++n) {
    std::string section = kSection;
    for (std::size_t at; (at = section.find("{{N}}")) != std::string::npos;) {
      section.replace(at, 5, std::to_string(n));
    }
    page += section;
  }
  return page;
}

void BM_ParsePage(benchmark::State& state) {
  const std::string page = page_template();
  for (auto _ : state) {
    auto nodes = vellet::parser::parse(page);
    if (!nodes.ok()) state.SkipWithError(nodes.error().display().c_str());
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
  state.counters["template_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ParsePage);

// The registry's path: parse, whitespace control and the block and macro maps.
void BM_TemplateCreatePage(benchmark::State& state) {
  const std::string page = page_template();
  for (auto _ : state) {
    auto t = vellet::Template::create("page.html", std::nullopt, page);
    if (!t.ok()) state.SkipWithError(t.error().display().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_TemplateCreatePage);

// A refused page: the error path notes failed rules and builds the message.
void BM_ParsePageWithErrorAtTheEnd(benchmark::State& state) {
  const std::string page = page_template() + "{{ x + }}";
  for (auto _ : state) {
    auto nodes = vellet::parser::parse(page);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParsePageWithErrorAtTheEnd);

}  // namespace
