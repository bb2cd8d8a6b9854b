// The transfers over libcurl, built as the module that fetch.cpp loads on first use
// (fetch_module.hpp): libcurl and the libraries under it stay out of a server that has
// fetched nothing yet.
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <optional>

#include "kit/fetch_module.hpp"

namespace tpls::fetch {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// What the body callback shares with the transfer. An exception of the sink is carried
// over libcurl's C frames and thrown again once the transfer has ended.
struct Body {
  const Sink* sink = nullptr;
  std::exception_ptr thrown;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  try {
    // Any answer other than n ends the transfer.
    return (*body->sink)(std::string_view(data, n)) ? n : 0;
  } catch (...) {
    body->thrown = std::current_exception();
    return 0;
  }
}

std::optional<Outcome> transfer(const std::string& url, const Limits& limits, const Sink& sink) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  Body body{&sink, nullptr};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (body.thrown) std::rethrow_exception(body.thrown);
  Outcome out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc != CURLE_OK) out.failure = error[0] != '\0' ? error : curl_easy_strerror(rc);
  return out;
}

}  // namespace
}  // namespace tpls::fetch

// Runs once, under the module loader's lock, before any transfer: libcurl's global set-up
// is not safe to run beside other threads, and a transfer would otherwise start it on
// whichever thread fetches first. Should it fail, curl_easy_init fails too and every
// fetch answers "no HTTP client".
extern "C" const void* kiv_fetch_module() {
  namespace fetch = tpls::fetch;
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  static const fetch::FetchModule module{fetch::kFetchModuleVersion, &fetch::transfer};
  (void)initialised;
  return &module;
}
