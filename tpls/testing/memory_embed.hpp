#pragma once
// A file set held in memory for tests, listed in the order the files were given.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/embed.hpp"

namespace tpls::testing {

class MemoryEmbed : public base::embed::Embed {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;
  // A list of (name, bytes); taken as an initializer list so that one file written
  // {{"a", "b"}} is not read as an iterator range of two texts.
  MemoryEmbed(std::initializer_list<std::pair<std::string, std::string>> files) : files_(files) {}
  static MemoryEmbed of(Files files) {
    MemoryEmbed set({});
    set.files_ = std::move(files);
    return set;
  }

  std::optional<base::embed::EmbedFile> get(std::string_view path) const override {
    std::string name = base::embed::normalize_separators(path);
    for (const auto& [n, data] : files_) {
      if (n == name) {
        base::embed::EmbedFile f;
        f.data = data;
        return f;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string_view> iter() const override {
    std::vector<std::string_view> names;
    for (const auto& [n, data] : files_) names.push_back(n);
    return names;
  }

 private:
  Files files_;
};

}  // namespace tpls::testing
