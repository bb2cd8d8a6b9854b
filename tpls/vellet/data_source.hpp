#pragma once
// Fetching the data source of a URL, for the template function `ds`.

#include <chrono>
#include <cstddef>
#include <string>

#include "template-engine/errors.hpp"

namespace tpls::vellet {

// What a fetch may take: a page render must not hang on a slow host or take in an
// endless body.
struct FetchLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
  long max_redirects = 10;
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

// A blocking GET of `url` (http or https, redirects too) whose body is UTF-8 text.
// Fails with "connect data source url failed" when no reply arrived (also over "load
// fetch module failed" when the HTTP client cannot be loaded: kit/fetch.hpp), and with
// "read data source url failed" for an unreadable or oversized body or a status other
// than 2xx.
::vellet::errors::Result<std::string> fetch_data_source(const std::string& url,
                                                        const FetchLimits& limits);

}  // namespace tpls::vellet
