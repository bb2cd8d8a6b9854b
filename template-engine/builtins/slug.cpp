/*
 * Turns text into a lower-case ASCII slug, spelling out other characters through an embedded
 * table. The table is parsed on first use into entries sorted by code point, which lookups search
 * by bisection. Hangul syllables are split into jamo whose spellings are joined. ASCII input and
 * spellings pass through the same filter, so dashes collapse across the borders between them.
 */
#include "template-engine/builtins/slug.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/embed.hpp"
#include "base/utf8.hpp"
#include "template-engine/builtins/unicode.hpp"
#include "template-engine/renderer/internal_fault.hpp"

namespace vellet::builtins::slug {

// Generated from builtins/data by kiv_embed.
const base::embed::CompiledTable& data_table();

namespace {

// Holds an offset instead of a view, because `texts` may move in memory while the table grows.
struct Entry {
  char32_t code_point;
  std::uint32_t offset;  // into Table::texts
  std::uint32_t length;
};

// The parsed table: entries in code point order over one arena of texts.
struct Table {
  std::string texts;
  std::vector<Entry> entries;

  void add(char32_t cp, std::string_view text) {
    entries.push_back(Entry{cp, static_cast<std::uint32_t>(texts.size()),
                            static_cast<std::uint32_t>(text.size())});
    texts.append(text);
  }

  // Needs `entries` sorted, which holds only after `table()` has finished parsing. Of duplicate
  // code points the first is found.
  const Entry* find(char32_t cp) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), cp,
                               [](const Entry& e, char32_t c) { return e.code_point < c; });
    return it != entries.end() && it->code_point == cp ? &*it : nullptr;
  }

  std::string_view text(const Entry& e) const {
    return std::string_view(texts).substr(e.offset, e.length);
  }
};

[[noreturn]] void malformed() { renderer::internal_fault("the slug table is malformed"); }

char32_t parse_code_point(std::string_view hex) {
  std::uint32_t cp = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
  // The whole text must be hex digits: a "0x" prefix, a space or a value beyond 32 bits counts as
  // malformed.
  if (ec != std::errc() || end != hex.data() + hex.size() || hex.empty()) malformed();
  return static_cast<char32_t>(cp);
}

// "\s" is a space and "\\" a backslash.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 's' ? ' ' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

void parse_line(std::string_view line, Table& table) {
  // Trailing blanks go before unescaping, so a text that ends in a space must write it as "\s".
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.empty() || line.front() == '#') return;
  // The first mark decides the form. "41=" stores an empty text, which makes the character vanish
  // from a slug, whereas a character without an entry becomes a dash.
  std::size_t mark = line.find_first_of("=:");
  if (mark == std::string_view::npos) malformed();
  char32_t cp = parse_code_point(line.substr(0, mark));
  if (line[mark] == '=') {
    table.add(cp, unescape(line.substr(mark + 1)));
    return;
  }
  // A run of words, one per code point.
  std::string_view rest = line.substr(mark + 1);
  std::size_t pos = 0;
  while (true) {
    pos = rest.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = std::min(rest.find(' ', pos), rest.size());
    std::string_view word = rest.substr(pos, end - pos);
    // With "4E00:a - b_c", 4E00 gets "a ", 4E01 gets no entry but still uses up its place, and
    // 4E02 gets "b c ". The added space keeps neighbouring words apart in the slug.
    if (word != "-") {
      std::string text(word);
      std::replace(text.begin(), text.end(), '_', ' ');
      text += ' ';
      table.add(cp, text);
    }
    ++cp;
    pos = end;
  }
}

const Table& table() {
  // Parsed once, on first use, and never freed: renders may still run while the process
  // exits.
  static const Table* parsed = [] {
    base::embed::CompiledEmbed set(data_table());
    auto file = set.get("slug.txt");
    if (!file) malformed();
    auto* t = new Table;
    std::string_view data = file->data;
    for (std::size_t start = 0; start < data.size();) {
      std::size_t end = std::min(data.find('\n', start), data.size());
      parse_line(data.substr(start, end - start), *t);
      start = end + 1;
    }
    // Lookups bisect, so file order won't do; the stable sort lets the earliest line win among
    // duplicates.
    std::stable_sort(t->entries.begin(), t->entries.end(),
                     [](const Entry& a, const Entry& b) { return a.code_point < b.code_point; });
    return t;
  }();
  return *parsed;
}

// Hangul syllables are composed of a lead, a vowel and an optional tail jamo (Unicode's
// arithmetic decomposition).
constexpr char32_t kSyllableFirst = 0xAC00, kSyllableLast = 0xD7A3;
// The tail base lies one below the first tail, since tail index 0 means no tail.
constexpr char32_t kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTailBase = 0x11A7;
constexpr char32_t kVowels = 21, kTails = 28;

std::optional<std::string> hangul_syllable(char32_t c) {
  // For U+D55C the index is 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, tail 10588 % 28 = 4,
  // giving U+1112, U+1161 and U+11AB.
  char32_t index = c - kSyllableFirst;
  char32_t jamo[3] = {kLeadFirst + index / (kVowels * kTails),
                      kVowelFirst + (index % (kVowels * kTails)) / kTails,
                      index % kTails == 0 ? 0 : kTailBase + index % kTails};
  std::string out;
  for (char32_t j : jamo) {
    if (j == 0) continue;
    // Jamo lie outside the syllable range, so this call goes to the table and can't recurse
    // further. One jamo without an entry leaves the whole syllable without a spelling.
    auto part = transcription(j);
    if (!part) return std::nullopt;
    out += *part;
  }
  return out;
}

// `last_was_dash` must persist across calls for one slug, as it merges runs of other characters
// into one dash.
void push_ascii(std::string& out, bool& last_was_dash, unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    out += base::ascii_lower(static_cast<char>(c));
    last_was_dash = false;
  } else if (!last_was_dash) {
    out += '-';
    last_was_dash = true;
  }
}

}  // namespace

std::optional<std::string> transcription(char32_t c) {
  if (c >= kSyllableFirst && c <= kSyllableLast) return hangul_syllable(c);
  const Table& t = table();
  const Entry* e = t.find(c);
  if (e == nullptr) return std::nullopt;
  return std::string(t.text(*e));
}

std::string slugify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_was_dash = true;  // so that the slug never starts with a dash
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      push_ascii(out, last_was_dash, c);
      ++pos;
      continue;
    }
    auto spelled = transcription(unicode::next_code_point(text, pos));
    if (!spelled) {
      push_ascii(out, last_was_dash, '-');
      continue;
    }
    for (char s : *spelled) push_ascii(out, last_was_dash, static_cast<unsigned char>(s));
  }
  // Runs are already merged, so one removal is enough: "A, b!" becomes "a-b-" and then "a-b". Text
  // of punctuation alone gives an empty slug.
  if (!out.empty() && out.back() == '-') out.pop_back();
  out.shrink_to_fit();
  return out;
}

}  // namespace vellet::builtins::slug
