#pragma once
// Runs a service on one request without a network, for unit tests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>
#include <utility>

#include "web/context.hpp"

namespace web::testing {

// A body that is there at once, or fails with `failure`.
class FixedBody final : public BodySource {
 public:
  explicit FixedBody(std::string body) : body_(std::move(body)) {}
  asio::awaitable<base::Result<std::string>> read(size_t limit) override {
    ++reads;
    if (body_.size() > limit) co_return base::Error(std::string(kLengthLimitExceeded));
    co_return body_;
  }
  int reads = 0;

 private:
  std::string body_;
};

inline Request make_request(std::string method, std::string target, Headers headers = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

// Serves `req` with `service` on a private io_context and returns the reply.
inline Response serve(const Service& service, const Request& req, BodySource& body) {
  asio::io_context io;
  Response out;
  std::exception_ptr failure;
  RequestContext ctx(req, body);
  asio::co_spawn(io, service(ctx), [&](std::exception_ptr e, Response r) {
    failure = e;
    out = std::move(r);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

inline Response serve(const Service& service, const Request& req, std::string body = {}) {
  FixedBody b(std::move(body));
  return serve(service, req, b);
}

}  // namespace web::testing
