#pragma once
// The database handle as a handler input: a copy of the application state's handle
// (copies share the pool).

#include "db/database.hpp"
#include "web/handler.hpp"

template <>
inline constexpr bool web::kStateMember<db::Database> = true;
