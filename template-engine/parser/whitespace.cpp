#include "template-engine/parser/whitespace.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include "template-engine/parser/grammar.hpp"

namespace vellet::parser {

using ast::Body;
using ast::Node;
using ast::WS;
namespace node = ast::node;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the `length` bytes at `at`; a malformed byte stands for no
// whitespace.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
  auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]));
  };
  switch (length) {
    case 1:
      return b(0) < 0x80 ? b(0) : 0xFFFD;
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The nodes kept so far, in the front of the list being trimmed: trimming works in place,
// each node moving at most towards the front, so a large template is not held twice.
class Kept {
 public:
  explicit Kept(Body& nodes) : nodes_(nodes) {}
  bool empty() const { return size_ == 0; }
  Node& back() { return nodes_[size_ - 1]; }
  void pop_back() { --size_; }
  // `n` is a node of the list at or after the kept ones.
  void push_back(Node&& n) {
    if (&nodes_[size_] != &n) nodes_[size_] = std::move(n);
    ++size_;
  }
  Body finish() && {
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(size_), nodes_.end());
    return std::move(nodes_);
  }

 private:
  Body& nodes_;
  std::size_t size_ = 0;
};

// Cuts the trailing whitespace of the last node of `list` when it is a text, dropping
// the text when nothing remains; any other last node stays as it is.
template <class List>
void trim_preceding_text(List& list) {
  if (list.empty()) return;
  auto* text = std::get_if<node::Text>(&list.back());
  if (text == nullptr) return;
  std::string_view kept = trim_end_whitespace(text->text);
  if (kept.empty()) {
    list.pop_back();
  } else if (kept.size() != text->text.size()) {
    text->text.resize(kept.size());
  }
}

void trim_raw(node::Raw& raw) {
  std::string_view text = raw.text;
  if (raw.start_ws.right) text = trim_start_whitespace(text);
  if (raw.end_ws.left) text = trim_end_whitespace(text);
  if (text.size() != raw.text.size()) raw.text = std::string(text);
}

class Trimmer {
 public:
  Trimmer(Body& nodes, std::optional<WS> flags)
      : out_(nodes),
        pending_left_trim_(flags && flags->left),
        trailing_trim_(flags && flags->right) {}

  void add(Node&& n) {
    std::visit([&](auto& kind) { add(kind, std::move(n)); }, n.variant());
  }

  Body finish() && {
    if (trailing_trim_) trim_preceding_text(out_);
    return std::move(out_).finish();
  }

 private:
  void add(node::Text& text, Node&& n) {
    previous_was_text_ = true;
    if (!pending_left_trim_) {
      out_.push_back(std::move(n));
      return;
    }
    pending_left_trim_ = false;
    std::string_view kept = trim_start_whitespace(text.text);
    if (kept.empty()) return;
    if (kept.size() != text.text.size()) text.text = std::string(kept);
    out_.push_back(std::move(n));
  }

  void add(node::Super&, Node&& n) {
    // A trim asked for before "{{ super() }}" still reaches the text after it.
    out_.push_back(std::move(n));
    previous_was_text_ = false;
  }

  void add(node::Raw& raw, Node&& n) {
    open(raw.start_ws, raw.end_ws);
    trim_raw(raw);
    close(std::move(n));
  }

  void add(node::MacroDefinition& m, Node&& n) {
    with_body(m.start_ws, m.definition.body, m.end_ws, std::move(n));
  }
  void add(node::FilterSection& f, Node&& n) {
    with_body(f.start_ws, f.section.body, f.end_ws, std::move(n));
  }
  void add(node::Block& b, Node&& n) {
    with_body(b.start_ws, b.block.body, b.end_ws, std::move(n));
  }
  void add(node::Forloop& f, Node&& n) {
    with_body(f.start_ws, f.forloop.body, f.end_ws, std::move(n));
  }

  void add(node::If& node_if, Node&& n) {
    pending_left_trim_ = node_if.end_ws.right;
    auto& branches = node_if.conditional.branches;
    for (std::size_t i = 0; i < branches.size(); ++i) {
      ast::IfBranch& branch = branches[i];
      if (branch.ws.left) {
        if (i == 0) {
          if (previous_was_text_) trim_preceding_text(out_);
        } else {
          trim_preceding_text(branches[i - 1].body);
        }
      }
      branch.body = remove_whitespace(std::move(branch.body), WS{branch.ws.right, false});
    }
    Body* last_body = branches.empty() ? nullptr : &branches.back().body;
    if (auto& else_branch = node_if.conditional.else_branch) {
      if (else_branch->ws.left && last_body != nullptr) trim_preceding_text(*last_body);
      else_branch->body =
          remove_whitespace(std::move(else_branch->body), WS{else_branch->ws.right, false});
      last_body = &else_branch->body;
    }
    if (node_if.end_ws.left && last_body != nullptr) trim_preceding_text(*last_body);
    out_.push_back(std::move(n));
    previous_was_text_ = false;
  }

  // The kinds with one `ws`.
  template <class Kind>
  void add(Kind& tag, Node&& n) {
    open(tag.ws, tag.ws);
    close(std::move(n));
  }

  void with_body(const WS& start, Body& body, const WS& end, Node&& n) {
    open(start, end);
    body = remove_whitespace(std::move(body), WS{start.right, end.left});
    close(std::move(n));
  }

  // The opening tag's left marker cuts the text before; the closing tag's right marker
  // is kept for the text after.
  void open(const WS& start, const WS& end) {
    pending_left_trim_ = end.right;
    if (previous_was_text_ && start.left) trim_preceding_text(out_);
  }
  void close(Node&& n) {
    out_.push_back(std::move(n));
    previous_was_text_ = false;
  }

  Kept out_;
  bool previous_was_text_ = false;
  bool pending_left_trim_;
  bool trailing_trim_;
};

}  // namespace

std::string_view trim_start_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = char_length_at(text, i);
    if (!is_white_space(code_point(text, i, n))) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_end_whitespace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t n = char_length_at(text, start);
    if (start + n != end) {
      start = end - 1;
      n = 1;
    }
    if (!is_white_space(code_point(text, start, n))) break;
    end = start;
  }
  return text.substr(0, end);
}

Body remove_whitespace(Body nodes, std::optional<WS> body_flags) {
  Trimmer trimmer(nodes, body_flags);
  for (Node& n : nodes) trimmer.add(std::move(n));
  return std::move(trimmer).finish();
}

}  // namespace vellet::parser
