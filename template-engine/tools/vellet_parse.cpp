// Development driver: parses one template file as the registry would and prints its
// syntax-tree dump, or the error message, on standard output.
//
//   vellet-parse FILE     ("-" reads standard input)
//
// Exit status: 0 parsed, 1 the template was refused, 2 the file could not be read.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "template-engine/parser/dump.hpp"
#include "template-engine/template.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vellet-parse FILE\n";
    return 2;
  }
  std::string path = argv[1];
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
  auto result = vellet::Template::create(path, path, text);
  if (!result.ok()) {
    std::cout << result.error().display() << "\n";
    return 1;
  }
  std::string tree = vellet::parser::dump(result->nodes);
  std::cout << tree << (tree.empty() ? "" : "\n");
  return 0;
}
