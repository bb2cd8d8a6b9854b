/*
 * Performs one blocking HTTP exchange through a libcurl easy handle that lives only for that call.
 * While the transfer runs, libcurl feeds two callbacks that fill the response's headers and body;
 * the status and protocol version are read from the handle afterwards. A failed transfer becomes
 * an exception once the handle is released, whereas an HTTP error status such as 404 comes back as
 * an ordinary response.
 */
#include "tests/support/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

#include "base/utf8.hpp"

namespace kiv_test {
namespace {

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// libcurl passes one whole header line per call, line ending included and without a terminating
// null, so the length must come from size * n.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new response (after 100-continue or a redirect)
    return size * n;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers lands here. It still counts as consumed, because
  // returning any other size makes libcurl abort the transfer.
  if (colon == std::string::npos) return size * n;
  std::string name = line.substr(0, colon);
  base::ascii_lower_in_place(name);
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.pop_back();
  response->headers.emplace(name, value);
  return size * n;
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
  // The match is exact and the keys are stored lower-cased, so `name` must be lower case.
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::vector<std::string> HttpResponse::header_values(const std::string& name) const {
  std::vector<std::string> out;
  auto [a, b] = headers.equal_range(name);
  for (auto it = a; it != b; ++it) out.push_back(it->second);
  return out;
}

HttpResponse http(const HttpRequest& request) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  HttpResponse response;
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // CURLOPT_NOBODY keeps libcurl from waiting for the body that a HEAD reply's Content-Length
  // announces; changing only the method word would not.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // libcurl does not copy these bytes, so `request` must outlive the transfer. The explicit size
  // lets a body contain null bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, request.http2_prior_knowledge
                                                   ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE
                                                   : CURL_HTTP_VERSION_1_1);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    response.http_version = version == CURL_HTTP_VERSION_2_0 ? "2" : "1.1";
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  return response;
}

HttpResponse http_get(const std::string& url) { return http(HttpRequest{"GET", url, {}, "", false}); }

}  // namespace kiv_test
