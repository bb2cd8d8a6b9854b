#pragma once
// A database of a test's own on a test database server (PostgreSQL, MariaDB): made
// through the server's admin URL (KIV_TEST_PG_URL, KIV_TEST_MYSQL_URL) and dropped at
// the end. Header-only: its users link kiv_db and Boost::url themselves.

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <random>
#include <string>

#include "base/error.hpp"
#include "db/database.hpp"

namespace kiv_test {

class ScratchDatabase {
 public:
  // Creates "<prefix><random digits>" on the server of `admin_url`.
  static base::Result<ScratchDatabase> create(const std::string& admin_url, db::Backend backend,
                                              const std::string& prefix) {
    auto admin = db::Database::connect(admin_url);
    if (!admin.ok()) return std::move(admin).error();
    ScratchDatabase made(admin_url, backend,
                         prefix + std::to_string(std::random_device()() % 1'000'000'000));
    auto created = admin->execute(db::Statement::raw("CREATE DATABASE " + made.quoted()));
    if (!created.ok()) return std::move(created).error();
    made.created_ = true;
    return made;
  }

  ScratchDatabase(ScratchDatabase&& other) noexcept
      : admin_url_(std::move(other.admin_url_)),
        backend_(other.backend_),
        name_(std::move(other.name_)),
        created_(other.created_) {
    other.created_ = false;
  }
  ScratchDatabase& operator=(ScratchDatabase&&) = delete;

  // Drops the database through a new admin connection: the one it was made through may
  // have been cut since (a server restart). Connections still open are ended on
  // PostgreSQL.
  base::Status drop() {
    if (!created_) return {};
    created_ = false;
    auto admin = db::Database::connect(admin_url_);
    if (!admin.ok()) return std::move(admin).error();
    const std::string force = backend_ == db::Backend::Postgres ? " WITH (FORCE)" : "";
    auto dropped = admin->execute(db::Statement::raw("DROP DATABASE " + quoted() + force));
    if (!dropped.ok()) return std::move(dropped).error();
    return {};
  }
  ~ScratchDatabase() { (void)drop(); }

  const std::string& name() const { return name_; }
  // The admin URL with the database's name as its path.
  std::string url() const {
    boost::urls::url u = *boost::urls::parse_uri(admin_url_);
    u.set_path("/" + name_);
    return std::string(u.buffer());
  }

 private:
  ScratchDatabase(std::string admin_url, db::Backend backend, std::string name)
      : admin_url_(std::move(admin_url)), backend_(backend), name_(std::move(name)) {}

  std::string quoted() const {
    return backend_ == db::Backend::MySql ? "`" + name_ + "`" : "\"" + name_ + "\"";
  }

  std::string admin_url_;
  db::Backend backend_;
  std::string name_;
  bool created_ = false;
};

}  // namespace kiv_test
