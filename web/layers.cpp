/*
 * Wraps a service in another of the same type, so that layers can be stacked. Each wrapper passes
 * its coroutine a shared pointer to the inner service, which keeps that service alive until the
 * request is finished. Tracing times the inner call and turns a standard exception into a 500
 * reply, while CORS answers OPTIONS itself and adds headers to what the inner service returns.
 */
#include "web/layers.hpp"

#include <chrono>
#include <exception>
#include <memory>

namespace web {

namespace {

constexpr std::string_view kTraceTarget = "web::trace";

void add_cors_headers(Headers& h) {
  // Replacing leaves a single allow-origin even if the handler sent one; adding keeps any vary
  // values it set.
  h.set("access-control-allow-origin", "*");
  h.add("vary", "origin");
  h.add("vary", "access-control-request-method");
  h.add("vary", "access-control-request-headers");
}

std::string latency_text(std::chrono::steady_clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // The division drops the remainder, so 1999 microseconds read "1 ms".
  return fmt::format("{} ms", us / 1000);
}

asio::awaitable<Response> traced(std::shared_ptr<const Service> inner, RequestContext& ctx) {
  auto start = std::chrono::steady_clock::now();
  if (logging::enabled(logging::Level::Debug, kTraceTarget)) {
    const Request& req = ctx.request();
    // Kept in the context so that later steps can enter the same span; an empty name means that
    // none was stored.
    ctx.mutable_span() = logging::SpanData{"request",
                                           {{"method", req.method},
                                            {"uri", req.target},
                                            {"version", std::string(version_text(req.version))}}};
    // Ends with this block, before the co_await below, so the scope is not held while the
    // coroutine is suspended.
    logging::SpanScope scope(ctx.span());
    logging::write(logging::Level::Debug, kTraceTarget, "started processing request");
  }
  std::optional<Response> res;
  try {
    res.emplace(co_await (*inner)(ctx));
  } catch (const std::exception& e) {
    KIV_ERROR(kTraceTarget, "handler failed: {}", e.what());
    res.emplace(make_reply(500, kTextPlainUtf8, "Internal Server Error"));
  }
  std::optional<logging::SpanScope> scope;
  if (!ctx.span().name.empty()) scope.emplace(ctx.span());
  std::string latency = latency_text(start);
  logging::write(logging::Level::Debug, kTraceTarget, "finished processing request",
                 {{"latency", latency}, {"status", std::to_string(res->status())}});
  if (res->status() >= 500) {
    logging::write(
        logging::Level::Error, kTraceTarget, "response failed",
        {{"classification", fmt::format("Status code: {}", res->status())}, {"latency", latency}});
  }
  co_return std::move(*res);
}

asio::awaitable<Response> cors(std::shared_ptr<const Service> inner, RequestContext& ctx) {
  // The inner service is not called, so routes, guards and handlers behind this layer see no
  // OPTIONS request.
  if (ctx.request().method == "OPTIONS") {
    Response r(200);
    r.headers().add("access-control-allow-methods", "GET,POST,OPTIONS,PUT");
    add_cors_headers(r.headers());
    co_return r;
  }
  Response r = co_await (*inner)(ctx);
  add_cors_headers(r.headers());
  co_return r;
}

}  // namespace

Service trace_layer(Service inner) {
  auto held = std::make_shared<const Service>(std::move(inner));
  return [held](RequestContext& ctx) { return traced(held, ctx); };
}

Service cors_layer(Service inner) {
  auto held = std::make_shared<const Service>(std::move(inner));
  return [held](RequestContext& ctx) { return cors(held, ctx); };
}

}  // namespace web
