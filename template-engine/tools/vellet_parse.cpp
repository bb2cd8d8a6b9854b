// Development driver: parses one template file as the registry would and prints its
// syntax-tree dump, or the error message, on standard output.
//
//   vellet-parse [--untrimmed] FILE     ("-" reads standard input)
//
// --untrimmed prints the tree as the parser built it, before whitespace control cuts
// the text next to tags marked with "-".
//
// Exit status: 0 parsed, 1 the template was refused, 2 the file could not be read.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "template-engine/parser/dump.hpp"
#include "template-engine/parser/parser.hpp"
#include "template-engine/template.hpp"

namespace {

constexpr const char* kUsage = "usage: vellet-parse [--untrimmed] FILE\n";

// The dump of the nodes, or the error's text and status 1.
template <class Result, class Nodes>
int print(const Result& result, Nodes&& nodes) {
  if (!result.ok()) {
    std::cout << result.error().display() << "\n";
    return 1;
  }
  std::string tree = vellet::parser::dump(nodes(*result));
  std::cout << tree << (tree.empty() ? "" : "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool untrimmed = argc == 3 && std::string(argv[1]) == "--untrimmed";
  if (argc != 2 && !untrimmed) {
    std::cerr << kUsage;
    return 2;
  }
  std::string path = argv[argc - 1];
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "vellet-parse: cannot read " << path << "\n";
      return 2;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  if (untrimmed) {
    return print(
        vellet::parser::parse(text), [](const auto& nodes) -> const auto& { return nodes; });
  }
  return print(
      vellet::Template::create(path, path, text),
      [](const auto& t) -> const auto& { return t.nodes; });
}
