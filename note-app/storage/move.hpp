#pragma once
// Putting an uploaded file in its place.

#include <filesystem>

#include "base/error.hpp"

namespace roro_vor::utils {

// Moves `from` to `to` (whose folder exists) without ever replacing a file at `to`: a
// rename that refuses an existing target, or, across file systems, an exclusive copy
// and the removal of `from`. An existing `to` fails with: Path "<to>" exists. A source
// that is missing or no regular file fails with the Path messages below.
base::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace roro_vor::utils
