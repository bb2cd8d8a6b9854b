#pragma once
// Runs a service on one request without a network, for unit tests.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "web/context.hpp"

namespace web::testing {

// A body that is there at once, or fails with `failure`. Read in pieces, it hands out
// what is asked for and records the largest piece it handed out.
class FixedBody final : public BodySource {
 public:
  explicit FixedBody(std::string body) : body_(std::move(body)) {}
  explicit FixedBody(base::Error failure) : failure_(std::move(failure)) {}
  asio::awaitable<base::Result<std::string>> read(size_t limit) override {
    ++reads;
    if (failure_) co_return *failure_;
    if (body_.size() > limit) co_return base::Error(std::string(kLengthLimitExceeded));
    co_return body_;
  }
  asio::awaitable<base::Result<std::string>> read_some(size_t limit, size_t max_piece) override {
    if (failure_) co_return *failure_;
    if (body_.size() > limit) co_return base::Error(std::string(kLengthLimitExceeded));
    std::string piece = body_.substr(at_, max_piece);
    at_ += piece.size();
    largest_piece = std::max(largest_piece, piece.size());
    co_return piece;
  }
  int reads = 0;
  size_t largest_piece = 0;

 private:
  std::string body_;
  std::optional<base::Error> failure_;
  size_t at_ = 0;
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
