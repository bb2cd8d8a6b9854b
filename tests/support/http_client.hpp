#pragma once
// A small blocking HTTP client for end-to-end tests.

#include <map>
#include <string>
#include <vector>

namespace kiv_test {

struct HttpResponse {
  long status = 0;
  std::string http_version;  // "1.1" or "2"
  // Header names lower-cased; repeated headers keep every value in order.
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a header, or "".
  std::string header(const std::string& name) const;
  // Every value of a header.
  std::vector<std::string> header_values(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool http2_prior_knowledge = false;
  // Sends the path as written: "/./" and "/../" are not resolved before sending.
  bool path_as_is = false;
};

// Performs the request; a transport failure throws std::runtime_error.
HttpResponse http(const HttpRequest& request);
HttpResponse http_get(const std::string& url);

}  // namespace kiv_test
