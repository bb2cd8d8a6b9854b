#pragma once
// Route handlers as coroutines with typed inputs:
//
//   asio::awaitable<ApiReply<Out>> list_dir(Passport me, ValidatedPath<ZoneIdPathParam> zone,
//                                           ValidatedQuery<Query> query, Db db);
//   zone_router.get("/dir/list", web::handler(&list_dir));
//
// Each parameter type names one input, taken by `FromRequest<T>` in parameter order; the
// first that fails answers the request with its own reply and the later ones are not
// taken. The guards of the routers on the route run next, then the handler, whose
// result becomes the reply through `into_response(R&&)`, found by argument-dependent
// lookup. An input that reads the body must be the last parameter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "web/context.hpp"

namespace web {

// The result of taking one input: the value, or the reply that refuses the request.
template <class T>
using Extracted = std::variant<T, Response>;

// Specialize for each input type T with
//   static Extracted<T> extract(RequestContext&);                  // or
//   static asio::awaitable<Extracted<T>> extract(RequestContext&);
// and `static constexpr bool kReadsBody = true;` when it reads the request body.
template <class T>
struct FromRequest;

// A state value is taken by naming its type: declare the type a state member with
//   template <> inline constexpr bool web::kStateMember<Db> = true;
// and the input is a copy of the value the outer router's state holds for that type.
template <class T>
inline constexpr bool kStateMember = false;

template <class T>
requires kStateMember<T>
struct FromRequest<T> {
  static Extracted<T> extract(RequestContext& ctx) {
    const T* value = ctx.state() ? ctx.state()->template get<T>() : nullptr;
    if (!value) return make_reply(500, kTextPlainUtf8, "missing application state");
    return *value;
  }
};

// A text usable as a template argument: Captured<"file">.
template <size_t N>
struct FixedString {
  char text[N];
  constexpr FixedString(const char (&s)[N]) {  // NOLINT: implicit by design
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The route capture `Name` (":name" or "*name"), percent-decoded. A capture that does
// not decode to UTF-8 is refused with status 400 before the handler runs.
template <FixedString Name>
struct Captured {
  std::string value;
};

// Percent-decodes a capture; fails with "Invalid UTF-8 in `name`". Escapes that are not
// two hexadecimal digits stay as they are.
base::Result<std::string> decode_capture(std::string_view name, std::string_view raw);
// The 400 reply of a capture that could not be decoded: "Invalid URL: " and the error.
Response capture_rejection(const base::Error& error);

template <FixedString Name>
struct FromRequest<Captured<Name>> {
  static Extracted<Captured<Name>> extract(RequestContext& ctx) {
    auto raw = ctx.capture(Name.view());
    auto decoded = decode_capture(Name.view(), raw.value_or(""));
    if (!decoded.ok()) return capture_rejection(decoded.error());
    return Captured<Name>{std::move(decoded).value()};
  }
};

// The request path as the router that handed the request over sees it (percent-escapes
// kept) and the query string: the input of a fallback.
struct RoutedUri {
  std::string_view path;
  std::optional<std::string_view> query;
};

template <>
struct FromRequest<RoutedUri> {
  static Extracted<RoutedUri> extract(RequestContext& ctx) {
    return RoutedUri{ctx.path(), ctx.request().query()};
  }
};

namespace detail {

template <class T>
concept ReadsBody = requires {
  FromRequest<T>::kReadsBody;
}
&&FromRequest<T>::kReadsBody;

template <class... Ts>
constexpr bool body_last() {
  constexpr size_t n = sizeof...(Ts);
  constexpr bool reads[] = {ReadsBody<Ts>..., false};
  for (size_t i = 0; i + 1 < n; ++i) {
    if (reads[i]) return false;
  }
  return true;
}

template <class T>
asio::awaitable<bool> take(RequestContext& ctx, std::optional<T>& slot,
                           std::optional<Response>& rejected) {
  using Got = decltype(FromRequest<T>::extract(ctx));
  std::optional<Extracted<T>> got;
  if constexpr (std::is_same_v<Got, Extracted<T>>) {
    got.emplace(FromRequest<T>::extract(ctx));
  } else {
    got.emplace(co_await FromRequest<T>::extract(ctx));
  }
  if (got->index() == 1) {
    rejected.emplace(std::get<1>(std::move(*got)));
    co_return false;
  }
  slot.emplace(std::get<0>(std::move(*got)));
  co_return true;
}

// Takes the inputs in order, stopping at the first refusal. Spelled out as recursion:
// g++ 12 evaluates a co_await in the right operand of `&&` even when the left one is
// false, and the end of the recursion is an overload of its own because the same
// coroutine with the two cases behind `if constexpr` crashed when built by it.
template <size_t I, class Tuple>
requires(I == std::tuple_size_v<Tuple>) asio::awaitable<bool> take_all(RequestContext&, Tuple&,
                                                                       std::optional<Response>&) {
  co_return true;
}

template <size_t I, class Tuple>
requires(I < std::tuple_size_v<Tuple>) asio::awaitable<bool> take_all(
    RequestContext& ctx, Tuple& inputs, std::optional<Response>& rejected) {
  bool taken = co_await take(ctx, std::get<I>(inputs), rejected);
  if (!taken) co_return false;
  co_return co_await take_all<I + 1>(ctx, inputs, rejected);
}

template <class R, class... Args, size_t... I>
asio::awaitable<Response> invoke(asio::awaitable<R> (*fn)(Args...), RequestContext& ctx,
                                 std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<Args>>...> inputs;
  std::optional<Response> rejected;
  if (!co_await take_all<0>(ctx, inputs, rejected)) co_return std::move(*rejected);
  if (auto denied = co_await ctx.run_guards()) co_return std::move(*denied);
  R result = co_await fn(std::move(*std::get<I>(inputs))...);
  // Replies that log (error replies) do so inside the request span, when there is one.
  std::optional<logging::SpanScope> scope;
  if (!ctx.span().name.empty()) scope.emplace(ctx.span());
  co_return into_response(std::move(result));
}

}  // namespace detail

template <class R, class... Args>
Handler handler(asio::awaitable<R> (*fn)(Args...)) {
  static_assert(detail::body_last<std::decay_t<Args>...>(),
                "an input that reads the request body must be the last parameter");
  return [fn](RequestContext& ctx) {
    return detail::invoke(fn, ctx, std::index_sequence_for<Args...>{});
  };
}

}  // namespace web
