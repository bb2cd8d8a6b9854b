/*
 * Flattens an engine error and its sources into one base error, wrapping from the innermost text
 * outwards.
 */
#include "tpls/vellet/engine_error.hpp"

#include <string>
#include <vector>

namespace tpls::vellet {

base::Error from_engine_error(const ::vellet::errors::Error& error) {
  std::vector<std::string> texts;
  for (const ::vellet::errors::SourceError* e = &error; e != nullptr; e = e->source()) {
    texts.push_back(e->display());
  }
  base::Error out(texts.back());
  // With two texts `i` starts at 1 and the test lowers it to 0, so texts[0] wraps texts[1]; a lone
  // text skips the loop.
  for (size_t i = texts.size() - 1; i-- > 0;) out = std::move(out).context(texts[i]);
  return out;
}

}  // namespace tpls::vellet
