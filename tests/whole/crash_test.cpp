// Saves across crashes: 64 clients save notes as the editor does (the blocks, then the
// document that names them) while the server is killed with SIGKILL at a random moment,
// several rounds, each restarting on the same database. After every restart each save
// that was answered "ok" reads back with its data, every note has exactly one latest
// version, and every block a latest document names is stored. On SQLite, and on
// PostgreSQL and MariaDB when scripts/test-servers started them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/note_forms.hpp"
#include "tests/support/scratch_database.hpp"

namespace fs = std::filesystem;
using kiv_test::AppProcess;
using kiv_test::http;
using kiv_test::HttpRequest;
using nlohmann::json;

namespace {

constexpr int kClients = 64;
constexpr int kRounds = 5;
constexpr std::string_view kOk = R"({"code":"ok"})";

struct Server {
  std::string name;
  const char* url_variable;  // nullptr: SQLite in the test's folder
  db::Backend backend;
};

void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }
std::string server_test_name(const testing::TestParamInfo<Server>& info) { return info.param.name; }

// One save answered "ok": the version and what it shows.
struct Saved {
  std::string id;
  int64_t create_at = 0;
  std::string title;
  std::vector<std::pair<std::string, std::string>> blocks;  // block key, its text
};

std::string text_of(const db::Value& cell) {
  auto text = db::from_value<std::string>(cell, "cell");
  return text.ok() ? std::move(text).value() : std::string();
}

class CrashTest : public testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam().url_variable == nullptr) {
      fs::path dir = app_.home() / "Documents/kivora";
      fs::create_directories(dir);
      url_ = "sqlite://" + (dir / "kivora-note.db").string() + "?mode=rwc";
    } else {
      const char* url = std::getenv(GetParam().url_variable);
      if (url == nullptr || *url == '\0') {
        GTEST_SKIP() << "no test server: set " << GetParam().url_variable;
      }
      auto scratch = kiv_test::ScratchDatabase::create(url, GetParam().backend, "kiv_crash");
      ASSERT_TRUE(scratch.ok()) << scratch.error().one_line();
      scratch_.emplace(std::move(scratch).value());
      url_ = scratch_->url();
    }
    app_.set_env("KIVORA_DATABASE_URL", url_);
  }

  void TearDown() override {
    if (app_.pid() > 0) app_.stop(SIGTERM);
    db_.reset();
    if (scratch_) {
      EXPECT_TRUE(scratch_->drop().ok());
    }
  }

  void start() {
    ASSERT_TRUE(app_.start_httpd(60)) << app_.server_out() << app_.server_err();
    json signed_in = json::parse(call("POST", "/api/user/client/anonymous", ""));
    ASSERT_EQ(signed_in["code"], "ok") << signed_in;
    token_ = signed_in["body"]["token"].get<std::string>();
    json zones = json::parse(call("GET", "/api/zone/list", ""));
    ASSERT_EQ(zones["code"], "ok") << zones;
    zone_ = zones["body"]["zones"][0]["id"].get<std::string>();
  }

  // Throws std::runtime_error when the server is gone.
  std::string call(const std::string& method, const std::string& path, const std::string& body) {
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!token_.empty()) headers.push_back("Authorization: Bearer " + token_);
    return http(HttpRequest{method, app_.base_url() + path, headers, body, false}).body;
  }
  std::string zone_call(const std::string& route, const json& body) {
    return call("POST", "/api/" + zone_ + route, body.dump());
  }

  // One client's saves until `stop`: new notes, and new versions of the notes it saved
  // before (in this round or an earlier one), which keep the first block and add one.
  // Versions are created at round * 1e6 + n, so a later save is always the later version.
  void client(int round, int who, const std::atomic<bool>& stop, std::vector<Saved>& mine) {
    std::mt19937 rng(static_cast<unsigned>(round * 1000 + who));
    for (int n = 0; !stop && n < 100'000; ++n) {
      const int64_t ts = round * 1'000'000 + n;
      Saved s;
      if (!mine.empty() && rng() % 3 == 0) {
        const Saved& before = mine[rng() % mine.size()];
        s.id = before.id;
        s.blocks.push_back(before.blocks.front());
      } else {
        char id[40];
        std::snprintf(id, sizeof id, "CrashR%dC%02dN%06d", round, who, n);
        s.id = id;
      }
      s.create_at = ts;
      s.title = s.id + " at " + std::to_string(ts);
      json items = json::array();
      for (int b = 0; b < 2; ++b) {
        const std::string bid = s.id + "B" + std::to_string(n) + "x" + std::to_string(b);
        const std::string text = "block " + std::to_string(b) + " of " + s.title;
        items.push_back({{"id", bid}, {"create_at", ts}, {"category", "kivx"},
                         {"data", kiv_test::paragraph(text)}});
        s.blocks.emplace_back(bid + "@" + std::to_string(ts), text);
      }
      json body = json::array();
      for (const auto& [key, text] : s.blocks) body.push_back({{"bid", key}, {"indent", 0}});
      json doc = {{"id", s.id},     {"create_at", ts},   {"title", s.title},
                  {"category", "kivx"}, {"data", {{"ver", 1}, {"body", body}}}};
      try {
        std::string reply = zone_call("/note/block/post", {{"items", items}});
        if (reply != kOk) {
          record_fault("block post " + s.id + ": " + reply);
          return;
        }
        reply = zone_call("/note/post", {{"items", {doc}}});
        if (reply != kOk) {
          record_fault("note post " + s.id + ": " + reply);
          return;
        }
      } catch (const std::runtime_error&) {
        return;  // the server is gone: this save was never answered
      }
      mine.push_back(std::move(s));
    }
  }

  void record_fault(std::string what) {
    std::lock_guard lock(faults_mutex_);
    // A reply after the kill was sent can still be an error of a cut connection; before
    // it, every save must succeed.
    if (!killed_) faults_.push_back(std::move(what));
  }

  // Every save answered "ok" in `saves` reads back, by its version, with its title and
  // its blocks' texts.
  void check_saves_read_back(const std::vector<Saved>& saves) {
    for (const Saved& s : saves) {
      json got = json::parse(call("GET",
                                  "/api/" + zone_ + "/note/get?id=" + s.id + "&ts=" +
                                      std::to_string(s.create_at),
                                  ""));
      ASSERT_EQ(got["code"], "ok") << s.id << "@" << s.create_at << ": " << got;
      EXPECT_EQ(got["body"]["doc"]["title"], s.title);
      json keys = json::array();
      for (const auto& [key, text] : s.blocks) keys.push_back(key);
      json fetched = json::parse(zone_call("/note/block/fetch", {{"keys", keys}}));
      ASSERT_EQ(fetched["code"], "ok") << fetched;
      std::map<std::string, std::string> texts;
      for (const json& b : fetched["body"]["items"]) {
        texts[b["id"].get<std::string>() + "@" + std::to_string(b["create_at"].get<int64_t>())] =
            b["data"]["content"][0]["text"].get<std::string>();
      }
      for (const auto& [key, text] : s.blocks) EXPECT_EQ(texts[key], text) << key;
    }
  }

  // Asked of the database itself: one latest version per note, no latest version older
  // than a version answered "ok", and every block a latest document names stored.
  void check_store(const std::map<std::string, int64_t>& newest_saved) {
    if (!db_) {
      auto db = db::Database::connect(url_);
      ASSERT_TRUE(db.ok()) << db.error().one_line();
      db_.emplace(std::move(db).value());
    }
    auto twice = db_->query(db::Statement::raw(
        "SELECT id FROM doc GROUP BY zone_id, id HAVING SUM(latest) <> 1"));
    ASSERT_TRUE(twice.ok()) << twice.error().one_line();
    for (const db::Row& row : *twice) ADD_FAILURE() << "not one latest version: " << text_of(row.at(0));

    auto blocks = db_->query(db::Statement::raw("SELECT id_key FROM block"));
    ASSERT_TRUE(blocks.ok()) << blocks.error().one_line();
    std::set<std::string> stored;
    for (const db::Row& row : *blocks) stored.insert(text_of(row.at(0)));
    auto latest = db_->query(db::Statement::raw("SELECT id, create_at, data FROM doc WHERE latest = 1"));
    ASSERT_TRUE(latest.ok()) << latest.error().one_line();
    std::map<std::string, int64_t> latest_at;
    for (const db::Row& row : *latest) {
      const std::string id = text_of(row.at(0));
      latest_at[id] = db::from_value<int64_t>(row.at(1), "create_at").value();
      auto data_cell = db::from_value<json>(row.at(2), "data");
      ASSERT_TRUE(data_cell.ok()) << data_cell.error().one_line();
      const json data = std::move(data_cell).value();
      for (const json& item : data["body"]) {
        const std::string bid = item["bid"].get<std::string>();
        EXPECT_TRUE(stored.count(bid)) << id << " names the missing block " << bid;
      }
    }
    for (const auto& [id, at] : newest_saved) {
      EXPECT_GE(latest_at[id], at) << id << ": its latest version is older than a saved one";
    }
  }

  AppProcess app_;
  std::optional<kiv_test::ScratchDatabase> scratch_;
  std::string url_;
  std::string token_;
  std::string zone_;
  std::optional<db::Database> db_;
  std::mutex faults_mutex_;
  std::vector<std::string> faults_;
  bool killed_ = false;  // under faults_mutex_
};

TEST_P(CrashTest, SavesAnsweredOkSurviveSigkill) {
  std::mt19937 rng(std::random_device{}());
  std::vector<std::vector<Saved>> by_client(kClients);
  std::map<std::string, int64_t> newest_saved;
  size_t total = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(start());
    {
      std::lock_guard lock(faults_mutex_);
      killed_ = false;
    }
    std::vector<size_t> before(kClients);
    for (int c = 0; c < kClients; ++c) before[static_cast<size_t>(c)] = by_client[static_cast<size_t>(c)].size();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] { client(round, c, stop, by_client[static_cast<size_t>(c)]); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 1200));
    {
      std::lock_guard lock(faults_mutex_);
      killed_ = true;
    }
    app_.stop(SIGKILL);
    stop = true;
    for (auto& t : clients) t.join();
    for (const std::string& f : faults_) ADD_FAILURE() << "refused before the kill: " << f;
    faults_.clear();

    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<Saved> this_round;
    for (size_t c = 0; c < by_client.size(); ++c) {
      for (size_t i = before[c]; i < by_client[c].size(); ++i) {
        this_round.push_back(by_client[c][i]);
        int64_t& newest = newest_saved[by_client[c][i].id];
        newest = std::max(newest, by_client[c][i].create_at);
      }
    }
    total += this_round.size();
    ASSERT_NO_FATAL_FAILURE(check_saves_read_back(this_round));
    ASSERT_NO_FATAL_FAILURE(check_store(newest_saved));
    app_.stop(SIGTERM);
  }
  // The load must have done something for the checks to mean anything.
  EXPECT_GT(total, static_cast<size_t>(kRounds));
  std::cout << "saves answered ok over " << kRounds << " kills: " << total << "\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, CrashTest,
                         testing::Values(Server{"Sqlite", nullptr, db::Backend::Sqlite},
                                         Server{"Postgres", "KIV_TEST_PG_URL", db::Backend::Postgres},
                                         Server{"MySql", "KIV_TEST_MYSQL_URL", db::Backend::MySql}),
                         server_test_name);

}  // namespace
