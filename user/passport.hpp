#pragma once
// The signed-in user and the passport center that issues and resolves session tokens.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"

namespace user::passport {

struct Passport {
  std::string token;  // the bearer token it was resolved from; "" when freshly loaded
  std::string uid;
  std::string account;
  std::optional<std::string> name;

  bool operator==(const Passport&) const = default;
};

// A session store.
class UserCache {
 public:
  virtual ~UserCache() = default;
  // The passport stored under `token`; fails with "restore user data failed".
  virtual base::Result<Passport> load(std::string_view token) const = 0;
  // Stores a copy of `passport` under `token`, replacing an earlier entry.
  virtual void update_cache(std::string token, const Passport& passport) = 0;
};

class PassportCenter {
 public:
  // `store` must outlive the center.
  explicit PassportCenter(UserCache& store) : store_(store) {}

  // Issues a new 32-character session token under `app_secret`, stores the session and
  // sets the passport's token to it.
  base::Result<std::string> checkin(Passport& passport, std::string_view app_secret);
  // The passport of a session, with its token set.
  base::Result<Passport> restore(std::string_view token) const;
  // The passport of user `uid` from its row, token empty; "not found user" when none.
  static base::Result<Passport> load(db::Executor& db, std::string_view uid);

 private:
  UserCache& store_;
};

// Session tokens are this long.
inline constexpr size_t kSessionTokenLength = 32;

}  // namespace user::passport
