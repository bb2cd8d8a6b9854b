#include "template-engine/utils.hpp"

#include <cstdint>
#include <cstring>

namespace vellet::utils {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  escape_html_into(out, text);
  return out;
}

namespace {

// The entity of each byte that needs one, else null.
struct EntityTable {
  const char* entity[256] = {};
  unsigned char length[256] = {};
  constexpr EntityTable() {
    set('&', "&amp;", 5);
    set('<', "&lt;", 4);
    set('>', "&gt;", 4);
    set('"', "&quot;", 6);
    set('\'', "&#x27;", 6);
    set('/', "&#x2F;", 6);
  }
  constexpr void set(unsigned char c, const char* e, unsigned char n) {
    entity[c] = e;
    length[c] = n;
  }
};
constexpr EntityTable kEntities;

}  // namespace

void escape_html_into(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kEntities.length[c] == 0) continue;
    out.append(text.data() + run, i - run);
    out.append(kEntities.entity[c], kEntities.length[c]);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace vellet::utils
