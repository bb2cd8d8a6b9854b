#pragma once
// The optional ".env" file: NAME=VALUE lines that fill in environment variables which
// are not set yet.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roro_vor::env::dotenv {

// The first regular file named ".env" in `start` or one of its parents.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Parses `text` up to its first line that does not parse. `lookup` gives the value of
// an environment variable for "$NAME" substitution (earlier lines of the file fill in
// for variables the environment lacks).
std::vector<std::pair<std::string, std::string>> parse(
    std::string_view text, const std::function<std::optional<std::string>(const std::string&)>&
                               lookup);

// Finds, reads and applies the file from the working directory upwards; every
// variable that is already set keeps its value. Every failure is silent.
void load();

}  // namespace roro_vor::env::dotenv
