// Cloning, committing and pushing over SSH against a real sshd with bare repositories.

#include "note-app/publish/git.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "logging/log.hpp"
#include "note-app/publish/config.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/ssh_rig.hpp"

using kiv_test::read_file;

namespace {

namespace fs = std::filesystem;
namespace git = roro_vor::publish::git;
using kiv_test::SshRig;
using roro_vor::publish::config::GitParams;
using roro_vor::publish::config::HtmlExportConfig;

std::mutex log_mutex;
std::string& captured_log() {
  static std::string log;
  return log;
}
void capture(std::string_view line) {
  std::lock_guard lock(log_mutex);
  captured_log() += line;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool empty_folder(const fs::path& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

// The rig lives for the test process: libgit2 reads HOME (for the git identity) once,
// the first time it is used, so every case shares one home folder.
class GitPublishTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto why = SshRig::unavailable()) {
      skip_reason_ = new std::string(*why);
      return;
    }
    rig_ = new SshRig();
    if (const char* home = std::getenv("HOME")) saved_home_ = new std::string(home);
    ::setenv("HOME", rig_->home().c_str(), 1);
    logging::install(logging::Filter::parse("trace"));
    logging::set_sink_for_test(capture);
  }
  static void TearDownTestSuite() {
    logging::set_sink_for_test(nullptr);
    delete rig_;
    rig_ = nullptr;
    if (saved_home_ != nullptr) ::setenv("HOME", saved_home_->c_str(), 1);
    delete saved_home_;
    saved_home_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
  }

  void SetUp() override {
    if (skip_reason_ != nullptr) GTEST_SKIP() << *skip_reason_;
    rig_->write_known_hosts(SshRig::KnownHosts::Listed);
    name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) {
      if (c == '/') c = '_';
    }
    work_ = fs::temp_directory_path() / ("kiv-git-" + name_ + "-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (skip_reason_ == nullptr) {
      if (HasFailure()) std::cerr << "sshd log:\n" << rig_->sshd_log();
      fs::remove_all(work_);
    }
  }

  // A fresh empty working folder.
  fs::path clone_dir(const std::string& tag) {
    fs::path dir = work_ / tag;
    fs::create_directories(dir);
    return dir;
  }
  GitParams params(const std::string& repo, std::optional<std::string> sub_dir = std::nullopt) {
    return GitParams{std::move(sub_dir), rig_->url(repo), rig_->client_key()};
  }
  std::string bare_git(const std::string& repo, std::vector<std::string> args) {
    args.insert(args.begin(), "--git-dir=" + rig_->repo_path(repo).string());
    return rig_->git(args);
  }
  std::string master_of(const std::string& repo) {
    return bare_git(repo, {"rev-parse", "refs/heads/master"});
  }

  static SshRig* rig_;
  static std::string* saved_home_;
  static std::string* skip_reason_;
  std::string name_;
  fs::path work_;
};

SshRig* GitPublishTest::rig_ = nullptr;
std::string* GitPublishTest::saved_home_ = nullptr;
std::string* GitPublishTest::skip_reason_ = nullptr;

TEST_F(GitPublishTest, PushLandsInTheBareRepositoryUnderTheSubFolder) {
  rig_->bare_repo(name_, "master", {{"keep/old.txt", "kept\n"}});
  GitParams p = params(name_, "docs/site");
  fs::path dir = clone_dir("clone");
  auto repo = git::pull(p, dir);
  ASSERT_TRUE(repo.ok()) << repo.error().one_line();
  EXPECT_EQ(read_file(dir / "README.md"), "# " + name_ + "\n");
  write_file(dir / "docs/site/index.html", "<h1>home</h1>\n");
  write_file(dir / "docs/site/assets/main.css", "body{}\n");

  auto pushed = git::push(p, std::move(repo).value());
  ASSERT_TRUE(pushed.ok()) << pushed.error().one_line();

  std::string files = bare_git(name_, {"ls-tree", "-r", "--name-only", "master"});
  EXPECT_EQ(files, "README.md\ndocs/site/assets/main.css\ndocs/site/index.html\nkeep/old.txt\n");
  EXPECT_EQ(bare_git(name_, {"show", "master:docs/site/index.html"}), "<h1>home</h1>\n");
  std::string subject = bare_git(name_, {"log", "-1", "--format=%s", "master"});
  EXPECT_TRUE(subject.starts_with("kivora publish at ")) << subject;
  EXPECT_EQ(bare_git(name_, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", "master"}),
            "Kivora Rig <rig@example.invalid>|Kivora Rig <rig@example.invalid>\n");
  EXPECT_EQ(bare_git(name_, {"rev-list", "--count", "master"}), "2\n");
}

TEST_F(GitPublishTest, AnUnchangedTreeIsStillCommittedAndPushed) {
  rig_->bare_repo(name_);
  GitParams p = params(name_);
  for (int round = 0; round < 2; ++round) {
    fs::path dir = clone_dir("clone" + std::to_string(round));
    auto repo = git::pull(p, dir);
    ASSERT_TRUE(repo.ok()) << repo.error().one_line();
    write_file(dir / "index.html", "same\n");
    auto pushed = git::push(p, std::move(repo).value());
    ASSERT_TRUE(pushed.ok()) << pushed.error().one_line();
  }
  EXPECT_EQ(bare_git(name_, {"rev-list", "--count", "master"}), "3\n");
  EXPECT_EQ(bare_git(name_, {"rev-parse", "master^{tree}"}),
            bare_git(name_, {"rev-parse", "master~1^{tree}"}));
}

TEST_F(GitPublishTest, AHostKeyNotListedOrDifferentFailsTheClone) {
  rig_->bare_repo(name_);
  size_t log_start = rig_->sshd_log().size();
  struct Case {
    SshRig::KnownHosts known;
    std::string cause;
  };
  for (const Case& c : {Case{SshRig::KnownHosts::Missing, "is not in"},
                        Case{SshRig::KnownHosts::Different, "differs from"}}) {
    rig_->write_known_hosts(c.known);
    fs::path dir = clone_dir("clone-" + c.cause.substr(0, 3));
    auto repo = git::pull(params(name_), dir);
    ASSERT_FALSE(repo.ok());
    EXPECT_EQ(repo.error().message(), "clone git repos failed");
    EXPECT_NE(repo.error().one_line().find(c.cause), std::string::npos) << repo.error().one_line();
    EXPECT_TRUE(empty_folder(dir) || !fs::exists(dir / "README.md"));
  }
  // The key was never offered: the connection ended at the host key.
  std::string log = rig_->sshd_log().substr(log_start);
  EXPECT_EQ(log.find("publickey for " + rig_->user()), std::string::npos) << log;
}

TEST_F(GitPublishTest, AHostListedByAnotherOfItsKeysOrUnderAHashedNameIsTrusted) {
  // The rig offers ed25519 and ECDSA host keys; the client must ask for the type that
  // known_hosts lists, however the entry is written.
  rig_->bare_repo(name_);
  for (auto mode : {SshRig::KnownHosts::ListedEcdsa, SshRig::KnownHosts::Hashed}) {
    rig_->write_known_hosts(mode);
    fs::path dir = clone_dir("clone-" + std::to_string(static_cast<int>(mode)));
    auto repo = git::pull(params(name_), dir);
    ASSERT_TRUE(repo.ok()) << static_cast<int>(mode) << ": " << repo.error().one_line();
    EXPECT_TRUE(fs::exists(dir / "README.md"));
  }
}

TEST_F(GitPublishTest, ARepositoryTheRemoteDoesNotHaveFailsWithTheRemotesReason) {
  auto repo = git::pull(params("absent"), clone_dir("clone"));
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().message(), "clone git repos failed");
  EXPECT_NE(repo.error().one_line().find("does not appear to be a git repository"),
            std::string::npos)
      << repo.error().one_line();
}

TEST_F(GitPublishTest, ARemoteWithoutMasterFailsAfterTheClone) {
  rig_->bare_repo(name_, "main");
  auto repo = git::pull(params(name_), clone_dir("clone"));
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().message(), "git refs not found:refs/heads/master");
}

TEST_F(GitPublishTest, APushTheRemoteRefusesFails) {
  rig_->bare_repo(name_);
  rig_->refuse_pushes(name_, "publishing is closed");
  std::string before = master_of(name_);
  GitParams p = params(name_);
  fs::path dir = clone_dir("clone");
  auto repo = git::pull(p, dir);
  ASSERT_TRUE(repo.ok()) << repo.error().one_line();
  write_file(dir / "index.html", "new\n");
  auto pushed = git::push(p, std::move(repo).value());
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message(), "repos push remote failed");
  EXPECT_NE(pushed.error().one_line().find("refs/heads/master"), std::string::npos)
      << pushed.error().one_line();
  EXPECT_EQ(master_of(name_), before);
}

TEST_F(GitPublishTest, LocalPathsAndOtherSchemesAreRefused) {
  rig_->bare_repo(name_);
  std::string local = rig_->repo_path(name_).string();
  std::string before = master_of(name_);
  for (const std::string& remote :
       {local, "file://" + local, "file:///" + local, std::string("../") + name_ + ".git",
        "git://127.0.0.1/" + name_, "https://127.0.0.1/" + name_,
        std::string("ext::sh -c touch% /tmp/x")}) {
    HtmlExportConfig config;
    config.git_repos = remote;
    config.git_key = rig_->client_key();
    auto checked = config.valid_git_params();
    ASSERT_FALSE(checked.ok()) << remote;
    EXPECT_TRUE(checked.error().message().starts_with("git repos must be an ssh remote"))
        << checked.error().one_line();

    // The same remote handed to pull directly is refused before anything is contacted.
    fs::path dir = clone_dir("clone");
    auto repo = git::pull(GitParams{std::nullopt, remote, rig_->client_key()}, dir);
    ASSERT_FALSE(repo.ok()) << remote;
    EXPECT_EQ(repo.error().message(), "clone git repos failed");
    EXPECT_TRUE(empty_folder(dir)) << remote;
    fs::remove_all(dir);
  }
  EXPECT_EQ(master_of(name_), before);
}

TEST_F(GitPublishTest, ARefusedKeyIsOfferedOnceAndFails) {
  rig_->bare_repo(name_);
  GitParams wrong{std::nullopt, rig_->url(name_), rig_->stranger_key()};
  size_t log_start = rig_->sshd_log().size();
  auto started = std::chrono::steady_clock::now();
  auto repo = git::pull(wrong, clone_dir("clone"));
  ASSERT_FALSE(repo.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(repo.error().message(), "clone git repos failed");
  EXPECT_NE(repo.error().one_line().find("refused the key"), std::string::npos)
      << repo.error().one_line();
  std::string log = rig_->sshd_log().substr(log_start);
  size_t refusals = 0;
  for (size_t at = log.find("Failed publickey"); at != std::string::npos;
       at = log.find("Failed publickey", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << log;
}

TEST_F(GitPublishTest, APushConnectionWithARefusedKeyFailsBeforeThePush) {
  rig_->bare_repo(name_);
  std::string before = master_of(name_);
  fs::path dir = clone_dir("clone");
  auto repo = git::pull(params(name_), dir);
  ASSERT_TRUE(repo.ok()) << repo.error().one_line();
  write_file(dir / "index.html", "new\n");
  GitParams wrong{std::nullopt, rig_->url(name_), rig_->stranger_key()};
  auto pushed = git::push(wrong, std::move(repo).value());
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message(), "repos connect remote push failed");
  EXPECT_EQ(master_of(name_), before);
}

TEST_F(GitPublishTest, ARemoteWithoutAUserNameFails) {
  rig_->bare_repo(name_);
  std::string url =
      "ssh://127.0.0.1:" + std::to_string(rig_->port()) + rig_->repo_path(name_).string();
  auto repo = git::pull(GitParams{std::nullopt, url, rig_->client_key()}, clone_dir("clone"));
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().one_line(), "clone git repos failed: parse username from url failed");
}

TEST_F(GitPublishTest, ARemoteThatNeverAnswersTimesOut) {
  // Accepted by the kernel, never answered: the SSH greeting never comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "ssh://git@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.git";
  git::NetLimits limits{std::chrono::seconds(2), std::chrono::seconds(1), std::chrono::seconds(5)};
  auto started = std::chrono::steady_clock::now();
  auto repo =
      git::pull(GitParams{std::nullopt, url, rig_->client_key()}, clone_dir("clone"), limits);
  auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_FALSE(repo.ok());
  EXPECT_NE(repo.error().one_line().find("no answer within 1 s"), std::string::npos)
      << repo.error().one_line();
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(GitPublishTest, LinksInTheRemoteTreeAreCheckedOutAsFiles) {
  fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  rig_->bare_repo(name_, "master", {}, {{"site", outside.string()}});
  GitParams p = params(name_);
  fs::path dir = clone_dir("clone");
  auto repo = git::pull(p, dir);
  ASSERT_TRUE(repo.ok()) << repo.error().one_line();
  EXPECT_FALSE(fs::is_symlink(dir / "site"));
  EXPECT_EQ(read_file(dir / "site"), outside.string());
  // Pushing back keeps the link a link in the repository.
  auto pushed = git::push(p, std::move(repo).value());
  ASSERT_TRUE(pushed.ok()) << pushed.error().one_line();
  EXPECT_EQ(bare_git(name_, {"ls-tree", "master", "site"}).substr(0, 6), "120000");
}

TEST_F(GitPublishTest, TheKeyAppearsInNoErrorAndNoLogLine) {
  rig_->bare_repo(name_);
  rig_->refuse_pushes(name_, "closed");
  // A line from the middle of each key: no error text or log line may hold it.
  auto key_lines = [](const std::string& key) {
    std::vector<std::string> lines;
    std::istringstream in(key);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("-----") && line.size() > 20) lines.push_back(line);
    }
    return lines;
  };
  std::vector<std::string> secrets = key_lines(rig_->client_key());
  for (const std::string& s : key_lines(rig_->stranger_key())) secrets.push_back(s);
  const std::string garbage =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nnotakeybutsecretgarbagetext0123456789\n-----END "
      "OPENSSH PRIVATE KEY-----\n";
  secrets.push_back("notakeybutsecretgarbagetext0123456789");
  ASSERT_FALSE(secrets.empty());

  std::vector<std::string> errors;
  {
    std::lock_guard lock(log_mutex);
    captured_log().clear();
  }
  auto failed_pull = [&](const GitParams& p) {
    auto repo = git::pull(p, clone_dir("clone-" + std::to_string(errors.size())));
    EXPECT_FALSE(repo.ok());
    if (!repo.ok()) errors.push_back(repo.error().report());
  };
  failed_pull(GitParams{std::nullopt, rig_->url(name_), rig_->stranger_key()});
  failed_pull(GitParams{std::nullopt, rig_->url(name_), garbage});
  rig_->write_known_hosts(SshRig::KnownHosts::Missing);
  failed_pull(params(name_));
  rig_->write_known_hosts(SshRig::KnownHosts::Listed);
  GitParams p = params(name_);
  auto repo = git::pull(p, clone_dir("clone-ok"));
  ASSERT_TRUE(repo.ok()) << repo.error().one_line();
  auto pushed = git::push(p, std::move(repo).value());
  ASSERT_FALSE(pushed.ok());
  errors.push_back(pushed.error().report());

  std::string log;
  {
    std::lock_guard lock(log_mutex);
    log = captured_log();
  }
  EXPECT_NE(log.find("working dir: "), std::string::npos);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds key text";
    for (const std::string& e : errors) {
      EXPECT_EQ(e.find(secret), std::string::npos) << e;
    }
  }
}

}  // namespace
