#include "template-engine/parser/error_message.hpp"

#include <fmt/format.h>

namespace vellet::parser {

namespace {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Line breaks are "\n" and "\r\n" (once); a "\r" not followed by "\n" before the
// position is an ordinary character. Columns count characters, not bytes.
LineColumn line_column(std::string_view source, std::size_t position) {
  LineColumn lc;
  std::size_t i = 0;
  while (i < position) {
    char c = source[i];
    if (c == '\n' || (c == '\r' && i + 1 < position && source[i + 1] == '\n')) {
      i += c == '\r' ? 2 : 1;
      ++lc.line;
      lc.column = 1;
    } else {
      i += char_length_at(source, i);
      ++lc.column;
    }
  }
  return lc;
}

// The line holding `position`, with its own line break; breaks become visible signs
// when the failure stands on one, and are dropped otherwise.
std::string shown_line(std::string_view source, std::size_t position) {
  std::size_t start = 0;
  if (position > 0) {
    std::size_t previous_break = source.rfind('\n', position - 1);
    if (previous_break != std::string_view::npos) start = previous_break + 1;
  }
  std::size_t end = source.find('\n', position);
  end = end == std::string_view::npos ? source.size() : end + 1;
  std::string_view line = source.substr(start, end - start);
  bool visualize =
      position < source.size() && (source[position] == '\n' || source[position] == '\r');
  std::string out;
  for (char c : line) {
    if (c == '\r') {
      if (visualize) out += "\u240d";
    } else if (c == '\n') {
      if (visualize) out += "\u240a";
    } else {
      out += c;
    }
  }
  return out;
}

// Tabs of the shown line are kept so the marker lines up under any tab width.
std::string marker(std::string_view line, std::size_t column) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t n = 1; n < column && i < line.size(); ++n) {
    out += line[i] == '\t' ? '\t' : ' ';
    i += char_length_at(line, i);
  }
  return out + "^---";
}

std::string sentence(const ParseFailure& failure) {
  if (failure.reason) return *failure.reason;
  const auto& expected = failure.expected;
  const auto& unexpected = failure.unexpected;
  if (!expected.empty() && !unexpected.empty()) {
    return "unexpected " + describe_rules(unexpected) + "; expected " + describe_rules(expected);
  }
  if (!expected.empty()) return "expected " + describe_rules(expected);
  if (!unexpected.empty()) return "unexpected " + describe_rules(unexpected);
  return "unknown parsing error";
}

}  // namespace

std::string describe_rules(const std::vector<Rule>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : i + 1 == rules.size() ? ", or " : ", ";
    out += rule_description(rules[i]);
  }
  return out;
}

std::string parse_error_message(std::string_view source, const ParseFailure& failure) {
  std::size_t position = std::min(failure.position, source.size());
  LineColumn lc = line_column(source, position);
  std::string line = shown_line(source, position);
  std::string number = std::to_string(lc.line);
  std::string s(number.size(), ' ');
  return fmt::format("{s}--> {l}:{c}\n{s} |\n{l} | {line}\n{s} | {mark}\n{s} |\n{s} = {text}",
                     fmt::arg("s", s), fmt::arg("l", number), fmt::arg("c", lc.column),
                     fmt::arg("line", line), fmt::arg("mark", marker(line, lc.column)),
                     fmt::arg("text", sentence(failure)));
}

}  // namespace vellet::parser
