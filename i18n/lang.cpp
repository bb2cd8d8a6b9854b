/*
 * Turns Markdown language files into maps from key to HTML text and looks texts up in them.
 * load_pack walks the cmark event stream: a level-1 heading closes one entry and opens the next,
 * and the HTML that render_event gives for the events in between collects in a buffer.
 * LangBundle::create does this for the languages its source lists, and a lookup then goes from the
 * full key to pack, language and entry. The lookup methods return views into the bundle's maps, so
 * the bundle must outlive them; the free function lang() returns a copy.
 */
#include "i18n/lang.hpp"

#include <cmark-gfm.h>

#include <memory>
#include <vector>

namespace i18n::lang {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(kBlank);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(kBlank);
  return s.substr(a, b - a + 1);
}

// Appends to `out` rather than replacing it, so callers can write a tag around the text. The quote
// is escaped too because the same function fills double-quoted attributes such as href and title.
void escape_html(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
}

// cmark answers null for a node without literal text, and a string_view must not be built from
// null. The view points into the node, so it is good only while the tree lives.
std::string_view literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s == nullptr ? std::string_view() : std::string_view(s);
}

// Paragraph → item → list: in a tight list the paragraph tags are left out, so "- one" gives
// <li>one</li> and not <li><p>one</p></li>.
bool in_tight_list(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

// The HTML of one parser event on its own, as a writer that starts afresh for every
// event writes it: an opening or closing tag, or a leaf with its text.
std::string render_event(cmark_node* node, cmark_event_type event) {
  // cmark sends leaf nodes (text, code, breaks, raw HTML) an enter event only, so their cases
  // write everything at once and don't look at `enter`.
  bool enter = event == CMARK_EVENT_ENTER;
  std::string out;
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      if (!in_tight_list(node)) out = enter ? "<p>" : "</p>\n";
      break;
    case CMARK_NODE_HEADING: {
      std::string level = std::to_string(cmark_node_get_heading_level(node));
      out = enter ? "<h" + level + ">" : "</h" + level + ">\n";
      break;
    }
    case CMARK_NODE_BLOCK_QUOTE:
      out = enter ? "<blockquote>\n" : "</blockquote>\n";
      break;
    case CMARK_NODE_LIST:
      if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
        int start = cmark_node_get_list_start(node);
        out = !enter     ? "</ol>\n"
              : start == 1 ? "<ol>\n"
                           : "<ol start=\"" + std::to_string(start) + "\">\n";
      } else {
        out = enter ? "<ul>\n" : "</ul>\n";
      }
      break;
    case CMARK_NODE_ITEM:
      out = enter ? "<li>" : "</li>\n";
      break;
    case CMARK_NODE_CODE_BLOCK: {
      const char* info = cmark_node_get_fence_info(node);
      std::string_view lang = info == nullptr ? "" : std::string_view(info);
      // Only the first word of the fence info names the language: "cpp numbered" gives "cpp".
      // Without a blank, find returns npos and substr keeps the whole string.
      lang = lang.substr(0, lang.find(' '));
      if (lang.empty()) {
        out = "<pre><code>";
      } else {
        out = "<pre><code class=\"language-";
        escape_html(out, lang);
        out += "\">";
      }
      escape_html(out, literal(node));
      out += "</code></pre>\n";
      break;
    }
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
      // Raw HTML goes out unescaped, so markup written in a pack, such as <b>x</b>, stays markup.
      out = literal(node);
      break;
    case CMARK_NODE_THEMATIC_BREAK:
      out = "<hr />\n";
      break;
    case CMARK_NODE_TEXT:
      escape_html(out, literal(node));
      break;
    case CMARK_NODE_SOFTBREAK:
      out = "\n";
      break;
    case CMARK_NODE_LINEBREAK:
      out = "<br />\n";
      break;
    case CMARK_NODE_CODE:
      out = "<code>";
      escape_html(out, literal(node));
      out += "</code>";
      break;
    case CMARK_NODE_EMPH:
      out = enter ? "<em>" : "</em>";
      break;
    case CMARK_NODE_STRONG:
      out = enter ? "<strong>" : "</strong>";
      break;
    case CMARK_NODE_LINK:
      if (enter) {
        out = "<a href=\"";
        escape_html(out, cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
        const char* title = cmark_node_get_title(node);
        if (title != nullptr && title[0] != '\0') {
          // The leading quote closes href; the quote written after this block then closes title
          // instead, or href when there is no title.
          out += "\" title=\"";
          escape_html(out, title);
        }
        out += "\">";
      } else {
        out = "</a>";
      }
      break;
    case CMARK_NODE_IMAGE:
      // The description is written by the text events that follow.
      if (enter) {
        out = "<img src=\"";
        escape_html(out, cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
        out += "\" alt=\"";
      } else {
        out = "\" />";
      }
      break;
    default:
      break;
  }
  return out;
}

// Byte offsets of the line starts of `text`.
std::vector<size_t> line_starts(std::string_view text) {
  // Line n of cmark, counted from 1, starts at starts[n - 1]. "# a\n# b\n" gives 0, 4, 8: a final
  // newline adds a start equal to the text's size.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// The source text of a heading: from its first column to the end of its last line.
std::string_view heading_source(cmark_node* node, std::string_view text,
                                const std::vector<size_t>& starts) {
  size_t first_line = static_cast<size_t>(cmark_node_get_start_line(node));
  size_t last_line = static_cast<size_t>(cmark_node_get_end_line(node));
  size_t column = static_cast<size_t>(cmark_node_get_start_column(node));
  if (first_line == 0 || first_line > starts.size() || last_line > starts.size()) return {};
  size_t begin = std::min(text.size(), starts[first_line - 1] + (column > 0 ? column - 1 : 0));
  // As lines count from 1, starts[last_line] is the start of the line after the heading. In "#
  // a\n# b\n" the second heading runs from 4 to starts[2] = 8, its newline included, which the
  // caller trims off.
  size_t end = last_line < starts.size() ? starts[last_line] : text.size();
  return text.substr(begin, end > begin ? end - begin : 0);
}

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

LangMessage load_pack(std::string_view markdown) {
  LangMessage messages;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_SOURCEPOS));
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));
  // Declared after `doc` so that it is destroyed first: the iterator must not outlive the tree it
  // walks.
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc.get()));
  std::vector<size_t> starts = line_starts(markdown);

  std::string key;
  std::string buffer;
  bool written = false;
  bool seen = false;
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_DOCUMENT) continue;
    bool top_heading = type == CMARK_NODE_HEADING && cmark_node_get_heading_level(node) == 1;
    if (top_heading && event == CMARK_EVENT_ENTER) {
      // The entry before this heading is complete now. Before the first heading `key` is still
      // empty, which is how leading text gets dropped; the text under a heading with an empty key
      // goes the same way. Assignment lets a repeated key take the later text. The buffer is
      // stored untrimmed here, unlike that of the last entry.
      if (!key.empty() && seen) messages[key] = std::move(buffer);
      buffer.clear();
      written = false;
      seen = true;
    } else if (top_heading && event == CMARK_EVENT_EXIT) {
      std::string_view source = heading_source(node, markdown, starts);
      // Drops the opening "#" and trims the rest. The key comes from the source and not from the
      // rendered text, so inline markup and a closing "#" stay in it: "#  a #" gives "a #".
      key = std::string(trim(source.empty() ? source : source.substr(1)));
      // The heading's own text events have passed through render_event into the buffer; without
      // this the entry would begin with its key. `written` stays set by them, so a final "# b"
      // with nothing below it is still stored, as an empty text.
      buffer.clear();
      seen = true;
    } else {
      buffer += render_event(node, event);
      written = true;
    }
  }
  // No heading follows the last entry, so it is stored after the loop.
  if (!key.empty() && seen && written) messages[key] = std::string(trim(buffer));
  return messages;
}

namespace {

// "pack/path/entry" → ("pack/path", "entry"), after trimming blanks; parts kept empty.
std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
  // Splits at the last slash: "blog/nav/home" gives "blog/nav" and "home", and "/brand" gives the
  // same parts as "brand". An entry whose name contains a slash therefore can't be reached through
  // a bundle. Both parts are views into the caller's key.
  key = trim(key);
  size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

}  // namespace

std::optional<std::string_view> LangPack::lang(std::string_view key,
                                               std::string_view language) const {
  auto l = languages.find(std::string(language));
  if (l == languages.end()) return std::nullopt;
  // Trimmed again because split_key leaves blanks next to the slash, as in "blog/nav/ home". The
  // language gets no trimming and must match exactly.
  auto e = l->second.find(std::string(trim(key)));
  if (e == l->second.end()) return std::nullopt;
  return e->second;
}

std::optional<std::string_view> LangBundle::lang(std::string_view key,
                                                 std::string_view language) const {
  auto [pack_path, entry] = split_key(key);
  auto pack = packs.find(std::string(pack_path));
  if (pack == packs.end()) return std::nullopt;
  return pack->second.lang(entry, language);
}

base::Result<LangBundle> LangBundle::create(const source::LangSource& source) {
  LangBundle bundle;
  auto all = KIV_TRY(source.all_language());
  for (const auto& [pack_path, languages] : all) {
    LangPack pack;
    for (const auto& language : languages) {
      std::string text = KIV_TRY(source.get_data(pack_path, language));
      // load_pack copies what it keeps, so `text` may go at the end of each round.
      pack.languages[language] = load_pack(text);
    }
    bundle.packs[pack_path] = std::move(pack);
  }
  return bundle;
}

std::string lang(const LangBundle& bundle, std::string_view key, std::string_view language) {
  if (language.empty()) language = "default";
  // A language that lacks the key doesn't fall back to "default"; the caller gets the key itself,
  // blanks included.
  auto found = bundle.lang(key, language);
  return found ? std::string(*found) : std::string(key);
}

}  // namespace i18n::lang
