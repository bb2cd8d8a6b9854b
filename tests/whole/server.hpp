#pragma once
// The server the isolation and path suites drive: the real note-app on a migrated SQLite
// file with a second account, requests by token, and snapshots of the files and rows
// a hostile request must leave alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "migration/migrator.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/note_forms.hpp"
#include "user/user.hpp"

namespace kiv_whole {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kBoundary = "kivWholeBoundary7";
inline constexpr std::string_view kOk = R"({"code":"ok"})";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry below `root` (links not followed) with its kind and, for a file, its
// bytes; the names in `skip` (the database and its companions) are left out.
inline std::map<std::string, std::string> tree_snapshot(const fs::path& root,
                                                        const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || rel.starts_with(s);
    if (skipped) continue;
    if (it->is_symlink()) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + read_file(it->path());
    }
  }
  return out;
}

inline std::string cell_text(const db::Value& cell) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "'" + v + "'";
        } else {
          return std::to_string(v);
        }
      },
      cell.storage());
}

// A refusal: an error status, or a reply whose envelope code is not "ok".
inline bool refused(const kiv_test::HttpResponse& reply) {
  if (reply.status >= 400) return true;
  json body = json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("code") && body["code"] != "ok";
}

class Server {
 public:
  // Migrates the database file, adds the account `account` (password `password`), starts
  // the server and signs in the local account (token and zone `a`) and the other one
  // (token and zone `b`).
  void start(const std::string& account = "second", const std::string& password = "second-pw") {
    doc_dir_ = app_.home() / "Documents/kivora";
    fs::create_directories(doc_dir_);
    auto db = migration::connect_and_migrate("sqlite://" + (doc_dir_ / "kivora-note.db").string() +
                                             "?mode=rwc");
    ASSERT_TRUE(db.ok()) << db.error().one_line();
    db_.emplace(std::move(db).value());
    ASSERT_TRUE(user::user::User::create(*db_, account, password).ok());
    ASSERT_TRUE(app_.start_httpd()) << app_.server_out() << app_.server_err();
    json local = json::parse(send("POST", "/api/user/client/anonymous", "", "").body);
    ASSERT_EQ(local["code"], "ok") << local;
    a_token_ = local["body"]["token"].get<std::string>();
    json other = json::parse(send("POST", "/api/user/login",
                                  json{{"account", account}, {"password", password}}.dump(), "")
                                 .body);
    ASSERT_EQ(other["code"], "ok") << other;
    b_token_ = other["body"]["token"].get<std::string>();
    a_zone_ = zone_of(a_token_);
    b_zone_ = zone_of(b_token_);
    ASSERT_NE(a_zone_, b_zone_);
  }

  std::string zone_of(const std::string& token) {
    json zones = json::parse(send("GET", "/api/zone/list", "", token).body);
    return zones["body"]["zones"][0]["id"].get<std::string>();
  }

  kiv_test::HttpResponse send(const std::string& method, const std::string& path,
                              const std::string& body, const std::string& token,
                              const std::string& type = "application/json") {
    std::vector<std::string> headers;
    if (!body.empty()) headers.push_back("Content-Type: " + type);
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return kiv_test::http(kiv_test::HttpRequest{method, app_.base_url() + path, headers, body, false});
  }
  // A route of the first account's zone, as the first account.
  json a_post(const std::string& route, const json& body) {
    return json::parse(send("POST", "/api/" + a_zone_ + route, body.dump(), a_token_).body);
  }
  json a_get(const std::string& route) {
    return json::parse(send("GET", "/api/" + a_zone_ + route, "", a_token_).body);
  }
  static std::string form(const std::vector<kiv_test::FormPart>& parts) {
    return kiv_test::multipart_body(parts, kBoundary);
  }
  static std::string form_type() {
    return std::string("multipart/form-data; boundary=") + kBoundary;
  }

  // Stores a kivx note of the first account; returns its block keys.
  void a_note(const std::string& id, const std::string& title, const std::vector<json>& nodes,
              const std::string& folder = "") {
    kiv_test::KivxNote forms = kiv_test::kivx_note(id, title, nodes);
    if (!folder.empty()) forms.note["items"][0]["path_id"] = folder;
    ASSERT_EQ(a_post("/note/block/post", forms.blocks).dump(), kOk);
    ASSERT_EQ(a_post("/note/post", forms.note).dump(), kOk);
  }
  // An upload token of `zone` for `token`'s account: {"key", "token", "upload_url"}.
  json upload_token(const std::string& zone, const std::string& token) {
    json reply = json::parse(send("POST", "/api/" + zone + "/file/upload/token", "", token).body);
    EXPECT_EQ(reply["code"], "ok") << reply;
    return reply["body"];
  }
  // Uploads `bytes` into the first account's store; its store key.
  std::string a_upload(const std::string& name, const std::string& bytes) {
    json t = upload_token(a_zone_, a_token_);
    json stored = json::parse(send("POST", "/api/" + a_zone_ + "/storage/local/upload",
                                   form({{"key", t["key"], {}}, {"token", t["token"], {}},
                                         {"file", bytes, name}}),
                                   "", form_type())
                                  .body);
    EXPECT_EQ(stored["code"], "ok") << stored;
    return stored["body"]["store_key"].get<std::string>();
  }

  // The rows of `zone` in every table that holds zone data, and the folder-tree rows of
  // its folders, as text.
  std::string zone_rows(const std::string& zone) {
    std::string out;
    const std::string z = "'" + zone + "'";
    for (const std::string& sql : {
             "SELECT * FROM zone WHERE id = " + z,
             "SELECT * FROM dir_name WHERE zone_id = " + z + " ORDER BY id",
             "SELECT * FROM dir_path WHERE ancestor IN (SELECT id FROM dir_name WHERE zone_id = " +
                 z + ") OR descendant IN (SELECT id FROM dir_name WHERE zone_id = " + z +
                 ") ORDER BY id",
             "SELECT * FROM doc WHERE zone_id = " + z + " ORDER BY id_key",
             "SELECT * FROM block WHERE zone_id = " + z + " ORDER BY id_key",
             "SELECT * FROM note_tag WHERE zone_id = " + z + " ORDER BY id",
             "SELECT * FROM file WHERE zone_id = " + z + " ORDER BY id",
             "SELECT * FROM publish WHERE zone_id = " + z + " ORDER BY id",
         }) {
      auto rows = db_->query(db::Statement::raw(sql));
      EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().one_line();
      if (!rows.ok()) continue;
      out += sql + "\n";
      for (const db::Row& row : *rows) {
        for (size_t i = 0; i < row.size(); ++i) {
          out += std::string(row.name(i)) + "=" + cell_text(row.at(i)) + " ";
        }
        out += "\n";
      }
    }
    return out;
  }

  kiv_test::AppProcess& app() { return app_; }
  db::Database& db() { return *db_; }
  const fs::path& doc_dir() const { return doc_dir_; }
  const std::string& a_token() const { return a_token_; }
  const std::string& b_token() const { return b_token_; }
  const std::string& a_zone() const { return a_zone_; }
  const std::string& b_zone() const { return b_zone_; }

 private:
  kiv_test::AppProcess app_;
  std::optional<db::Database> db_;
  fs::path doc_dir_;
  std::string a_token_, b_token_, a_zone_, b_zone_;
};

}  // namespace kiv_whole
