// Statements and content: the parse entry, the content parser and the tag parsers, which
// call each other for every body a statement encloses.

#include <new>
#include <optional>
#include <vector>

#include "template-engine/parser/error_message.hpp"
#include "template-engine/parser/parse_steps.hpp"
#include "template-engine/parser/parser.hpp"

namespace vellet::parser {

using ast::Body;
using ast::Expr;
using ast::Node;
using ast::WS;
using errors::Error;
namespace node = ast::node;

namespace {

std::string name_of(const Pair& pair) { return std::string(rule_name(pair.rule())); }

// The statement parsers use this to tell a body from a tag. A content rule missing from this list
// would end in their internal fault branch.
bool is_content_rule(Rule r) {
  switch (r) {
    case Rule::content:
    case Rule::macro_content:
    case Rule::block_content:
    case Rule::for_content:
    case Rule::filter_section_content:
      return true;
    default:
      return false;
  }
}

// The three-character delimiters are the trimming forms ("{%-", "-%}", "{{-", ...).
bool trims(const Pair& delimiter) { return delimiter.text().size() == 3; }

// Reads the flags of one tag from its delimiter children; any other child goes to
// `other`, which may fail.
template <class Other>
errors::Result<void> walk_tag(const Pair& tag, WS& ws, Other other) {
  // Delimiters are recognised by rule and not by position. A flag whose delimiter is not among the
  // children keeps the value it had.
  for (Pair child : tag.children()) {
    switch (child.rule()) {
      case Rule::tag_start:
      case Rule::variable_start:
      case Rule::comment_start:
        ws.left = trims(child);
        break;
      case Rule::tag_end:
      case Rule::variable_end:
      case Rule::comment_end:
        ws.right = trims(child);
        break;
      default:
        // The first failure ends the walk with `ws` perhaps half filled. Callers pass the error on
        // and drop their unfinished node.
        KIV_TRY(other(child));
    }
  }
  return {};
}

// Serves as `other` for tags that hold nothing but delimiters, and as the refusal for unknown
// children elsewhere.
errors::Result<void> no_other_child(const Pair& child) {
  return internal_fault("unexpected " + name_of(child) + " in a tag");
}

// Declared ahead because the calls form a circle: a statement parser appends its body, which
// parses content, which may hold further statements. The recursion is as deep as the statements
// are nested.
Result<Body> parse_content(const Pair& pair);

// A body child (any of the five content rules) appended to `body`.
errors::Result<void> append_content(const Pair& child, Body& body) {
  // The child is parsed completely before anything is appended, so an error leaves `body`
  // unchanged. Several content children of one statement end up in one list, in source order.
  Body nodes = KIV_TRY(parse_content(child));
  for (Node& n : nodes) body.push_back(std::move(n));
  return {};
}

// Used where a tag takes either a full expression or an array literal with filters. Any other rule
// is an internal fault.
Result<Expr> parse_expr_or_array(const Pair& child) {
  if (child.rule() == Rule::logic_expr) return parse_logic_expr(child);
  if (child.rule() == Rule::array_filter) return parse_array_with_filters(child);
  return internal_fault("Got " + name_of(child) + " where an expression belongs");
}

Result<Node> parse_set_tag(const Pair& pair, bool global) {
  node::Set set;
  set.set.global = global;
  KIV_TRY(walk_tag(pair, set.ws, [&](const Pair& child) -> errors::Result<void> {
    // An ident directly under the tag is the name being set. A variable on the right side, as in
    // "set a = b", must come wrapped in a logic_expr, or it would overwrite the key here.
    if (child.rule() == Rule::ident) {
      set.set.key = std::string(child.text());
      return {};
    }
    set.set.value = KIV_TRY(parse_expr_or_array(child));
    return {};
  }));
  return Node(std::move(set));
}

Result<Node> parse_block(const Pair& pair) {
  node::Block block;
  // The start tag, the body and the end tag are children of the same pair. Each is handled by its
  // rule, and both tags fill their own whitespace flags.
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::block_tag) {
      KIV_TRY(walk_tag(child, block.start_ws, [&](const Pair& c) -> errors::Result<void> {
        if (c.rule() != Rule::ident) return no_other_child(c);
        block.block.name = std::string(c.text());
        return {};
      }));
    } else if (child.rule() == Rule::endblock_tag) {
      // The name after "endblock" is not compared with the block's.
      KIV_TRY(
          walk_tag(child, block.end_ws, [](const Pair&) -> errors::Result<void> { return {}; }));
    } else if (is_content_rule(child.rule())) {
      KIV_TRY(append_content(child, block.block.body));
    } else {
      return internal_fault("Got " + name_of(child) + " in parse_block");
    }
  }
  return Node(std::move(block));
}

// Without a literal child, `default_value` stays empty, which marks a parameter that has no
// default. That differs from a default that is an empty string.
errors::Result<void> add_macro_arg(const Pair& pair, ast::MacroDefinition& definition) {
  std::string name;
  std::optional<Expr> default_value;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::ident) {
      name = std::string(child.text());
    } else {
      default_value = Expr(KIV_TRY(parse_literal(child)));
    }
  }
  // If a name occurs twice, the later one wins: "a=1, a=2" leaves one entry with default 2.
  definition.args.insert_or_assign(std::move(name), std::move(default_value));
  return {};
}

Result<Node> parse_macro_definition(const Pair& pair) {
  node::MacroDefinition macro;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::macro_tag) {
      KIV_TRY(walk_tag(child, macro.start_ws, [&](const Pair& c) -> errors::Result<void> {
        if (c.rule() != Rule::macro_fn_wrapper) return no_other_child(c);
        // The wrapper holds the macro's name and its parameters side by side; each parameter is
        // its own child with a name and perhaps a default.
        for (Pair part : c.children()) {
          if (part.rule() == Rule::ident) {
            macro.definition.name = std::string(part.text());
          } else if (part.rule() == Rule::macro_def_arg) {
            KIV_TRY(add_macro_arg(part, macro.definition));
          } else {
            return no_other_child(part);
          }
        }
        return {};
      }));
    } else if (child.rule() == Rule::endmacro_tag) {
      KIV_TRY(
          walk_tag(child, macro.end_ws, [](const Pair&) -> errors::Result<void> { return {}; }));
    } else if (is_content_rule(child.rule())) {
      KIV_TRY(append_content(child, macro.definition.body));
    } else {
      return internal_fault("Got " + name_of(child) + " in parse_macro_definition");
    }
  }
  return Node(std::move(macro));
}

Result<Node> parse_forloop(const Pair& pair) {
  node::Forloop loop;
  // Collects the loop names as written. Whether the first is a key or the value is known only when
  // the whole tag has been read.
  std::vector<std::string> names;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::for_tag) {
      KIV_TRY(walk_tag(child, loop.start_ws, [&](const Pair& c) -> errors::Result<void> {
        if (c.rule() == Rule::ident) {
          names.emplace_back(c.text());
        } else if (c.rule() == Rule::basic_expr_filter) {
          loop.forloop.container = KIV_TRY(parse_basic_expr_with_filters(c));
        } else if (c.rule() == Rule::array_filter) {
          loop.forloop.container = KIV_TRY(parse_array_with_filters(c));
        } else {
          return no_other_child(c);
        }
        return {};
      }));
      // "for k, v in m" collects k and v, so k is the key. "for v in m" collects only v, and the
      // key stays absent.
      if (names.size() == 2) {
        loop.forloop.key = names[0];
        loop.forloop.value = names[1];
      } else if (names.size() == 1) {
        loop.forloop.value = names[0];
      } else {
        return internal_fault("a for tag with " + std::to_string(names.size()) + " names");
      }
    } else if (child.rule() == Rule::else_tag) {
      // A later else tag starts the else part afresh; the else tag's flags are not kept.
      loop.forloop.else_body = Body{};
    } else if (child.rule() == Rule::endfor_tag) {
      KIV_TRY(walk_tag(child, loop.end_ws, no_other_child));
    } else if (is_content_rule(child.rule())) {
      // The presence of `else_body` decides where content goes: before the else tag to the loop
      // body, afterwards to the else part. An else tag with nothing after it leaves an empty body,
      // not an absent one.
      Body& target = loop.forloop.else_body ? *loop.forloop.else_body : loop.forloop.body;
      KIV_TRY(append_content(child, target));
    } else {
      return internal_fault("Got " + name_of(child) + " in parse_forloop");
    }
  }
  return Node(std::move(loop));
}

Result<Node> parse_if(const Pair& pair) {
  node::If result;
  // `current_ws`, `condition` and `body` describe the branch being read. It is stored only when
  // the next elif, else or endif tag shows that it is complete.
  WS current_ws;
  std::optional<Expr> condition;
  Body body;
  bool in_else = false;
  auto close_branch = [&] {
    result.conditional.branches.push_back(
        ast::IfBranch{current_ws, condition ? std::move(*condition) : Expr(), std::move(body)});
    current_ws = WS{};
    // Moving the expression out leaves the optional engaged, so it must be reset: the else case
    // asks `condition` whether a branch is still open.
    condition.reset();
    body = Body{};
  };
  // For "if a: x, elif b: y, else: z", the elif tag stores (a, x), the else tag stores (b, y), and
  // the endif tag stores z as the else branch.
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::elif_tag:
        // The previous branch must be stored before this tag is read, as reading it overwrites the
        // flags and the condition. The rest is the same as for an if tag.
        close_branch();
        [[fallthrough]];
      case Rule::if_tag:
        KIV_TRY(walk_tag(child, current_ws, [&](const Pair& c) -> errors::Result<void> {
          if (c.rule() != Rule::logic_expr) return no_other_child(c);
          condition = KIV_TRY(parse_logic_expr(c));
          return {};
        }));
        break;
      case Rule::else_tag:
        // Stores the last if or elif branch with its own flags before the else tag's flags replace
        // them.
        if (condition) close_branch();
        in_else = true;
        KIV_TRY(walk_tag(child, current_ws, no_other_child));
        break;
      case Rule::endif_tag:
        // What is still open here is either the else part or, without an else tag, the last
        // conditional branch. The endif tag's own flags go to `end_ws` and not to the branch.
        if (in_else) {
          result.conditional.else_branch = ast::ElseBranch{current_ws, std::move(body)};
        } else {
          close_branch();
        }
        KIV_TRY(walk_tag(child, result.end_ws, no_other_child));
        break;
      default:
        if (!is_content_rule(child.rule())) {
          return internal_fault("Got " + name_of(child) + " in parse_if");
        }
        KIV_TRY(append_content(child, body));
    }
  }
  return Node(std::move(result));
}

// Treats every child as a string literal without checking its rule, and keeps the order and any
// duplicates.
std::vector<std::string> parse_string_array(const Pair& pair) {
  std::vector<std::string> names;
  for (Pair child : pair.children()) names.push_back(replace_string_markers(child.text()));
  return names;
}

Result<Node> parse_include(const Pair& pair) {
  node::Include include;
  // A single string and an array both end up in `names`, so one file is simply a list of one. The
  // order of the names is kept.
  KIV_TRY(walk_tag(pair, include.ws, [&](const Pair& c) -> errors::Result<void> {
    switch (c.rule()) {
      case Rule::string:
        include.names.push_back(replace_string_markers(c.text()));
        break;
      case Rule::string_array:
        for (std::string& name : parse_string_array(c)) include.names.push_back(std::move(name));
        break;
      case Rule::ignore_missing:
        include.ignore_missing = true;
        break;
      default:
        return no_other_child(c);
    }
    return {};
  }));
  return Node(std::move(include));
}

Result<Node> parse_comment(const Pair& pair) {
  node::Comment comment;
  KIV_TRY(walk_tag(pair, comment.ws, [&](const Pair& c) -> errors::Result<void> {
    if (c.rule() != Rule::comment_text) return no_other_child(c);
    comment.text = std::string(c.text());
    return {};
  }));
  return Node(std::move(comment));
}

Result<Node> parse_variable_tag(const Pair& pair) {
  node::VariableTag tag;
  KIV_TRY(walk_tag(pair, tag.ws, [&](const Pair& c) -> errors::Result<void> {
    // Every child that is not a delimiter is taken as the expression; `parse_expr_or_array`
    // refuses other rules.
    tag.expr = KIV_TRY(parse_expr_or_array(c));
    return {};
  }));
  return Node(std::move(tag));
}

Result<Node> parse_raw_tag(const Pair& pair) {
  node::Raw raw;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::raw_tag:
        KIV_TRY(walk_tag(child, raw.start_ws, no_other_child));
        break;
      case Rule::raw_text:
        // The text is stored as one string and never parsed, so "{{ x }}" inside a raw section
        // stays plain characters.
        raw.text = std::string(child.text());
        break;
      case Rule::endraw_tag:
        KIV_TRY(walk_tag(child, raw.end_ws, no_other_child));
        break;
      default:
        return internal_fault("Got " + name_of(child) + " in parse_raw_tag");
    }
  }
  return Node(std::move(raw));
}

Result<Node> parse_filter_section(const Pair& pair) {
  node::FilterSection section;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::filter_tag) {
      KIV_TRY(walk_tag(child, section.start_ws, [&](const Pair& c) -> errors::Result<void> {
        if (c.rule() == Rule::ident) {
          // A bare filter name, as in "filter upper", becomes a call without arguments, so both
          // spellings give the same type of record.
          section.section.filter = ast::FunctionCall{std::string(c.text()), {}};
        } else if (c.rule() == Rule::fn_call) {
          section.section.filter = KIV_TRY(parse_fn_call(c));
        } else {
          return no_other_child(c);
        }
        return {};
      }));
    } else if (child.rule() == Rule::endfilter_tag) {
      KIV_TRY(walk_tag(child, section.end_ws, no_other_child));
    } else if (is_content_rule(child.rule())) {
      KIV_TRY(append_content(child, section.section.body));
    } else {
      return internal_fault("Got " + name_of(child) + " in parse_filter_section");
    }
  }
  return Node(std::move(section));
}

// For tags that carry only whitespace flags, here break and continue. `NodeKind` needs a `ws`
// member and must be an alternative of `Node`.
template <class NodeKind>
Result<Node> parse_flag_tag(const Pair& pair) {
  NodeKind tag;
  KIV_TRY(walk_tag(pair, tag.ws, no_other_child));
  return Node(std::move(tag));
}

// Gives exactly one node for each child or an error. A new kind of content needs a case here, or
// templates that use it end in an internal fault.
Result<Node> parse_content_child(const Pair& child) {
  switch (child.rule()) {
    case Rule::include_tag:
      return parse_include(child);
    case Rule::comment_tag:
      return parse_comment(child);
    // Both set tags share one parser and differ only in the `global` flag.
    case Rule::set_tag:
      return parse_set_tag(child, false);
    case Rule::set_global_tag:
      return parse_set_tag(child, true);
    case Rule::break_tag:
      return parse_flag_tag<node::Break>(child);
    case Rule::continue_tag:
      return parse_flag_tag<node::Continue>(child);
    case Rule::variable_tag:
      return parse_variable_tag(child);
    // The delimiters of a super tag are not read: its "-" markers have no effect.
    case Rule::super_tag:
      return Node(node::Super{});
    case Rule::text:
      return Node(node::Text{std::string(child.text())});
    case Rule::raw:
      return parse_raw_tag(child);
    case Rule::filter_section:
      return parse_filter_section(child);
    case Rule::forloop:
      return parse_forloop(child);
    // All five if rules lead to the same parser, and the node does not record which one matched.
    case Rule::macro_if:
    case Rule::block_if:
    case Rule::for_if:
    case Rule::filter_section_if:
    case Rule::content_if:
      return parse_if(child);
    case Rule::block:
      return parse_block(child);
    case Rule::macro_definition:
      return parse_macro_definition(child);
    default:
      return internal_fault("Got " + name_of(child) + " in parse_content");
  }
}

Result<Body> parse_content(const Pair& pair) {
  Body nodes;
  // Each child becomes one node, so the reserved size is also the final one.
  nodes.reserve(child_count(pair));
  for (Pair child : pair.children()) nodes.push_back(KIV_TRY(parse_content_child(child)));
  return nodes;
}

Result<Node> parse_extends(const Pair& pair) {
  node::Extends extends;
  KIV_TRY(walk_tag(pair, extends.ws, [&](const Pair& c) -> errors::Result<void> {
    if (c.rule() != Rule::string) return no_other_child(c);
    extends.name = replace_string_markers(c.text());
    return {};
  }));
  return Node(std::move(extends));
}

Result<Node> parse_import_macro(const Pair& pair) {
  node::ImportMacro import;
  KIV_TRY(walk_tag(pair, import.ws, [&](const Pair& c) -> errors::Result<void> {
    // The string is the file and the identifier is the namespace. They are told apart by rule, so
    // their order in the tag does not matter here.
    if (c.rule() == Rule::string) {
      import.file = replace_string_markers(c.text());
    } else if (c.rule() == Rule::ident) {
      import.namespace_ = std::string(c.text());
    } else {
      return no_other_child(c);
    }
    return {};
  }));
  return Node(std::move(import));
}

// Handles the top level, the only place where extends and import tags are accepted;
// `parse_content_child` has no case for them. The nodes of a content child join the same list, so
// head tags and content become siblings.
Result<Body> parse_template(const Pair& pair) {
  Body nodes;
  // About one node a child: reserved, so a large template is not moved while it grows.
  nodes.reserve(child_count(pair));
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::extends_tag:
        nodes.push_back(KIV_TRY(parse_extends(child)));
        break;
      case Rule::import_macro_tag:
        nodes.push_back(KIV_TRY(parse_import_macro(child)));
        break;
      case Rule::content:
        KIV_TRY(append_content(child, nodes));
        break;
      // Comments at the head of a template leave no node.
      case Rule::comment_tag:
      case Rule::EOI:
        break;
      default:
        return internal_fault("Got " + name_of(child) + " in parse");
    }
  }
  return nodes;
}

}  // namespace

// Works in two stages: the matcher checks the whole text against the grammar, then the tree is
// built from its matches. The returned nodes own their texts, so `text` need only live until the
// call returns.
Result<Body> parse(std::string_view text) {
  // Covers both stages, since each allocates in proportion to the template. Only running out of
  // memory becomes an error result; other exceptions pass through.
  try {
    auto run = VelletParser::parse(Rule::template_, text);
    // A text that does not fit the grammar is reported here, with the message built from the
    // source and the failure. No node has been built at this point.
    if (auto* failure = std::get_if<ParseFailure>(&run)) {
      return Error::msg(parse_error_message(text, *failure));
    }
    const ParseTree& tree = std::get<ParseTree>(run);
    // The whole template is one top-level match, so the first pair with that rule gives the
    // result. A run that succeeds without one is an internal fault and not an error in the
    // template.
    for (Pair top : tree.top()) {
      if (top.rule() == Rule::template_) return parse_template(top);
    }
    return internal_fault("no template match");
  } catch (const std::bad_alloc&) {
    return Error::msg(kParseOutOfMemory);
  }
}

}  // namespace vellet::parser
