// YAML through yaml-cpp, read with the YAML 1.2 core schema.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/formats.hpp"
#include "formats/limits.hpp"

namespace formats {
namespace {

// False for empty input, so a lone sign or a bare "0x" does not pass as a number.
bool all_of(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// Checks the form before strtod() is used, because strtod() also takes words such as "nan" and
// hexadecimal floats, which must stay text here. "-.5e+3" splits into mantissa ".5" and exponent
// "3" and passes.
bool is_yaml_float(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    if (!all_of(exp, "0123456789")) return false;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? "" : mantissa.substr(dot + 1);
  // One side of the dot may be missing, as in "1." and ".5", but not both: "." and "e5" stay text.
  if (whole.empty() && frac.empty()) return false;
  return (whole.empty() || all_of(whole, "0123456789")) &&
         (frac.empty() || all_of(frac, "0123456789"));
}

// yaml-cpp marks count lines and columns from 0, while messages count from 1.
base::Error at(const YAML::Node& node, std::string_view what) {
  const YAML::Mark mark = node.Mark();
  return base::Error(std::string(what) + " at line " + std::to_string(mark.line + 1) + " column " +
                     std::to_string(mark.column + 1));
}

// Needs digits already checked against the radix, with prefix removed and no sign, which is why
// the end pointer is not looked at. 0x7fffffffffffffff is the largest value accepted.
base::Result<Tree> radix_integer(const YAML::Node& node, const std::string& digits, int radix) {
  errno = 0;
  long long v = std::strtoll(digits.c_str(), nullptr, radix);
  if (errno == ERANGE) return at(node, limits::kNumberOutOfRange);
  return Tree(v);
}

base::Result<Tree> floating(const YAML::Node& node, const std::string& s) {
  double d = std::strtod(s.c_str(), nullptr);
  if (std::isinf(d)) return at(node, limits::kNumberOutOfRange);
  return Tree(d);
}

// YAML 1.2 core schema for plain scalars; quoted scalars stay text.
base::Result<Tree> yaml_scalar(const YAML::Node& node) {
  const std::string& s = node.Scalar();
  // yaml-cpp tags quoted scalars "!". This check has to come first, or "123" and "" in quotes
  // would turn into a number and a null.
  if (node.Tag() == "!") return Tree(s);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Tree(nullptr);
  if (s == "true" || s == "True" || s == "TRUE") return Tree(true);
  if (s == "false" || s == "False" || s == "FALSE") return Tree(false);
  // The sign is stripped only for the check; strtoll() gets the whole scalar, so the lowest 64-bit
  // integer still fits. Leading zeros stay decimal: 007 is 7.
  std::string_view digits = s;
  if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
  if (all_of(digits, "0123456789")) {
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == 0) return Tree(v);
    // Past 64 bits a decimal integer reads as a float, as in JSON.
    return floating(node, s);
  }
  // The prefixed forms take no sign: 0o17 is 15, but -0x1f falls through every test and stays
  // text.
  if (s.size() > 2 && s.starts_with("0o") && all_of(s.substr(2), "01234567")) {
    return radix_integer(node, s.substr(2), 8);
  }
  if (s.size() > 2 && s.starts_with("0x") && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    return radix_integer(node, s.substr(2), 16);
  }
  if (is_yaml_float(s)) return floating(node, s);
  // A sign is allowed before the infinity words but not before .nan, so "-.nan" stays text.
  std::string_view inf = s;
  if (inf[0] == '-' || inf[0] == '+') inf.remove_prefix(1);
  if (inf == ".inf" || inf == ".Inf" || inf == ".INF") {
    return Tree(s[0] == '-' ? -INFINITY : INFINITY);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Tree(NAN);
  return Tree(s);
}

// Turns the node graph into a tree. An alias is the very node its anchor names, so the
// graph may share nodes (each use becomes a copy, counted against `budget`) and may even
// hold cycles (a node inside itself, which no tree can be).
class TreeBuilder {
 public:
  explicit TreeBuilder(size_t budget) : budget_(budget), limit_(budget) {}

  // Charges one unit per node, one more per key, and the bytes of keys and scalars. {a: xyz} costs
  // 7: 1 for the map, 2 for the key, 4 for the value. A shared node is charged again at each use,
  // which is what stops small documents with many aliases from growing without bound.
  base::Result<Tree> build(const YAML::Node& node) {
    KIV_TRY(spend(node, 1));
    switch (node.Type()) {
      case YAML::NodeType::Map: {
        KIV_TRY(enter(node));
        Tree out = Tree::object();
        for (const auto& kv : node) {
          if (!kv.first.IsScalar() && !kv.first.IsNull()) {
            return at(kv.first, "a mapping key must be a scalar");
          }
          std::string key = kv.first.as<std::string>();  // a null key reads "null"
          KIV_TRY(spend(kv.first, 1 + key.size()));
          // Keys that become equal as text, such as 1 and "1", share one entry, and the later
          // value wins.
          out[key] = KIV_TRY(build(kv.second));
        }
        // Siblings must not count as enclosing containers. The error returns skip this, so a
        // builder serves one build only.
        path_.pop_back();
        return out;
      }
      case YAML::NodeType::Sequence: {
        KIV_TRY(enter(node));
        Tree out = Tree::array();
        for (const auto& v : node) out.push_back(KIV_TRY(build(v)));
        path_.pop_back();
        return out;
      }
      case YAML::NodeType::Scalar:
        KIV_TRY(spend(node, node.Scalar().size()));
        return yaml_scalar(node);
      default:
        return Tree(nullptr);
    }
  }

 private:
  base::Status spend(const YAML::Node& node, size_t units) {
    // Compared before subtracting, because the unsigned budget would wrap around instead of going
    // below zero.
    if (units > budget_) {
      return at(node, "aliases expand the document past " + std::to_string(limit_) +
                          " nodes and bytes of text");
    }
    budget_ -= units;
    return {};
  }

  // A cycle shows as endless nesting: only where the nesting is too deep is it worth
  // looking for the node among its own containers.
  base::Status enter(const YAML::Node& node) {
    // path_ holds just the containers around this node, so its size is the current depth, 0 at the
    // root.
    if (path_.size() >= static_cast<size_t>(kMaxDepth)) {
      for (const auto& outer : path_) {
        if (outer.is(node)) return at(node, "an alias refers to a node that contains it");
      }
      return at(node, limits::too_deep());
    }
    path_.push_back(node);
    return {};
  }

  size_t budget_;
  // The starting budget, kept for the error message while budget_ shrinks.
  size_t limit_;
  // The containers open from the root down to the current node; enter() pushes and build() pops.
  std::vector<YAML::Node> path_;
};

}  // namespace

base::Result<Tree> read_yaml(std::string_view text) {
  KIV_TRY(limits::check_size(text));
  // Covers the building as well as the parsing, since node conversions can throw too.
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // An empty document, or one that is just null, reads as an empty object.
    if (root.IsNull()) return Tree::object();
    return TreeBuilder(yaml_expansion_limit(text.size())).build(root);
  } catch (const YAML::DeepRecursion& e) {
    // DeepRecursion is itself a YAML::Exception, so this handler must stay ahead of the general
    // one to give the common message for deep nesting.
    return base::Error(limits::too_deep() + " at line " + std::to_string(e.mark.line + 1) +
                       " column " + std::to_string(e.mark.column + 1));
  } catch (const YAML::Exception& e) {
    return base::Error(e.msg + " at line " + std::to_string(e.mark.line + 1) + " column " +
                       std::to_string(e.mark.column + 1));
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace formats
