#pragma once
// The database handle as a handler input: a copy of the application state's handle
// (copies share the pool). Handlers take `db::Handle`, never the synchronous
// `db::Database`, which is no input.

#include "db/handle.hpp"
#include "web/handler.hpp"

template <>
inline constexpr bool web::kStateMember<db::Handle> = true;
