#pragma once
// MIME types by file-name extension, from a table of our own (not the host's mime.types,
// which differs from machine to machine).

#include <string_view>

namespace web::mime {

// The extension of the last segment of `name`: the text after its last ".", or "" when
// it has no "." or is a dot-file with no other "." (".env" has none, "a.tar.gz" has
// "gz").
std::string_view extension(std::string_view name);

// The type of `extension` (compared without regard to ASCII case), or
// "application/octet-stream" for an empty or unknown one.
std::string_view from_extension(std::string_view extension);

// `from_extension(extension(name))`.
std::string_view from_path(std::string_view name);

}  // namespace web::mime
