#pragma once
// The database handle as a handler input: a copy of the application state's handle
// (copies share the pool). Handlers take `db::Handle`, never the synchronous
// `db::Database`, which is no input.

#include <concepts>

#include "db/handle.hpp"
#include "web/handler.hpp"

template <>
inline constexpr bool web::kStateMember<db::Handle> = true;

// A handler that takes the synchronous `db::Database` would run its statements on the
// I/O thread that serves it: the input is refused at compile time.
template <class T>
requires std::same_as<T, db::Database>
struct web::FromRequest<T> {
  static_assert(!std::same_as<T, db::Database>,
                "a handler takes db::Handle and awaits its work, never db::Database");
};
