/*
 * Carries one request's captures and guards, and reads its body on demand.
 */
#include "web/context.hpp"

namespace web {

RequestContext::RequestContext(const Request& request, BodySource& body)
    : request_(&request), body_(&body), path_(request.path()) {}

std::optional<std::string_view> RequestContext::capture(std::string_view name) const {
  for (const auto& c : captures_) {
    if (c.name == name) return c.raw;
  }
  return std::nullopt;
}

void RequestContext::add_guards(const std::vector<Guard>& guards) {
  // Keeps addresses, so the vector must outlive this context and not reallocate.
  for (const auto& g : guards) guards_.push_back(&g);
}

asio::awaitable<std::optional<Response>> RequestContext::run_guards() {
  for (const Guard* g : guards_) {
    // Guards run in the order added; the first response stops the rest.
    if (auto denied = co_await (*g)(*this)) co_return denied;
  }
  co_return std::nullopt;
}

asio::awaitable<base::Result<std::string>> RequestContext::read_body(size_t limit) {
  co_return co_await body_->read(limit);
}

}  // namespace web
