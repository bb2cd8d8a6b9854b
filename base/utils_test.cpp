/*
 * Checks the random ids, digests, tokens, extensions and folder creation of base::utils through
 * their public functions. Random output is tested for properties rather than fixed values, and one
 * token test rebuilds the check part by hand, which pins its format. The folder tests use the real
 * file system under a temporary root that the fixture makes before each test and removes after it.
 */
#include "base/utils.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/utf8.hpp"

namespace fs = std::filesystem;
using namespace base::utils;

TEST(RandTest, NanoidIsSixteenIdCharacters) {
  for (int i = 0; i < 200; ++i) {
    std::string id = kiv_nanoid();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) ASSERT_NE(kIdAlphabet.find(c), std::string_view::npos) << id;
  }
}

// With 62 characters, 20000 draws give each about 322 hits, so a missing one means a broken mask,
// not bad luck. rand_str(1) draws one byte at a time and repeats while the masked value is 62 or
// 63.
TEST(RandTest, EveryAlphabetCharacterAppearsAndLengthZeroIsEmpty) {
  std::string many = rand_str(20000);
  std::set<char> seen(many.begin(), many.end());
  EXPECT_EQ(seen.size(), kIdAlphabet.size());
  EXPECT_EQ(rand_str(0), "");
  EXPECT_EQ(rand_str(1).size(), 1u);
}

TEST(DigestTest, TextIsUpperAndFileIsLowerForSameBytes) {
  EXPECT_EQ(sha256("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  fs::path p = fs::path(testing::TempDir()) / "digest.bin";
  // Larger than the read piece so the streaming loop runs many times.
  std::string content(5000, 'x');
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // hashed: four reads of 1024 bytes and a short one of 904 that ends the loop.
  std::ofstream(p, std::ios::binary) << content;
  auto r = sha256_file(p);
  ASSERT_TRUE(r.ok());
  std::string upper = *r;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper, sha256(content));
  EXPECT_NE(*r, upper);
  EXPECT_FALSE(sha256_file(fs::path(testing::TempDir()) / "no-such-file").ok());
}

TEST(TokenTest, LengthBoundary) {
  auto short_token = new_token(15, "s");
  ASSERT_FALSE(short_token.ok());
  EXPECT_EQ(short_token.error().one_line(), "token length must greate then 16");
  auto t = new_token(16, "s");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->size(), 16u);
  for (char c : t->substr(8)) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c)) << *t;
}

TEST(TokenTest, CheckCoversSecretAndBothParts) {
  std::string t = *new_token(32, "secret");
  EXPECT_TRUE(valid_token(t, "secret"));
  EXPECT_FALSE(valid_token(t, "other"));
  // A token of 32 has its random part at 0 to 23 and its check at 24 to 31; these are the ends of
  // both.
  for (size_t i : {size_t{0}, size_t{23}, size_t{24}, size_t{31}}) {
    std::string changed = t;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(valid_token(changed, "secret")) << i;
  }
  std::string lowered = t;
  bool has_letter = false;
  for (size_t i = 24; i < 32; ++i) {
    if (std::isalpha(static_cast<unsigned char>(lowered[i]))) {
      has_letter = true;
      lowered[i] = base::ascii_lower(lowered[i]);
    }
  }
  // About one check in 43, (10/16)^8, is all digits; lowering then changes nothing and the token
  // stays valid.
  if (has_letter) {
    EXPECT_FALSE(valid_token(lowered, "secret"));
  }
  EXPECT_FALSE(valid_token("123456789012345", "secret"));
}

// The check depends only on the bytes before it, not on their alphabet. In the second token the
// last 8 of 24 bytes start at 0xA9, a continuation byte. Its literal is split there because a hex
// escape would swallow the digits that follow.
TEST(TokenTest, AnyRandomPartWithTheRightCheckPasses) {
  std::string random = "not from the alphabet!";
  std::string token = random + sha256(random + ":k").substr(0, 8);
  EXPECT_TRUE(valid_token(token, "k"));
  // The split falls inside a multi-byte character: refused, not a crash.
  EXPECT_FALSE(valid_token("abcdefghijklmno\xC3\xA9" "1234567", "k"));
}

TEST(FileExtTest, Table) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a/b/photo.JPG", ".JPG"}, {"archive.tar.gz", ".gz"}, {"README", ""},
      {".env", ""},              {"name.", ""},             {"dir.d/file", ""},
      {"a/.hidden.txt", ".txt"}, {"", ""},                  {"x.\xff", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ext(c.path), c.ext) << c.path;
}

class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("folders-" + kiv_nanoid());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FolderTest, FilePathCreatesOnlyTheFolder) {
  ASSERT_TRUE(ensure_file_path_ready(root_ / "x/y/z.txt").ok());
  EXPECT_TRUE(fs::is_directory(root_ / "x/y"));
  EXPECT_FALSE(fs::exists(root_ / "x/y/z.txt"));
}

TEST_F(FolderTest, ExistingFileAtFolderPathIsAccepted) {
  fs::create_directories(root_ / "x");
  std::ofstream(root_ / "x/y") << "file";
  EXPECT_TRUE(ensure_file_path_ready(root_ / "x/y/z.txt").ok());
  EXPECT_TRUE(fs::is_regular_file(root_ / "x/y"));
}

TEST_F(FolderTest, FoldersMadeAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
  fs::create_directories(root_ / "shared");
  fs::permissions(root_ / "shared", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  const auto shared_mode = fs::status(root_ / "shared").permissions();
  ASSERT_TRUE(ensure_directory_ready(root_ / "shared/a/b").ok());
  ASSERT_TRUE(ensure_file_path_ready(root_ / "shared/c/d/file.txt").ok());
  // The walk up collects both "trailing/" and "trailing". The shorter path is made first, so mkdir
  // on the other reports EEXIST, which must be tolerated.
  ASSERT_TRUE(ensure_directory_ready(root_ / "trailing/").ok());
  for (const char* made : {"shared/a", "shared/a/b", "shared/c", "shared/c/d", "trailing"}) {
    EXPECT_EQ(fs::status(root_ / made).permissions(), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(root_ / "shared").permissions(), shared_mode);
}

TEST_F(FolderTest, RootAndFailures) {
  auto root = ensure_file_path_ready("/");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().one_line(), "invalid saved dir");
  EXPECT_TRUE(ensure_file_path_ready("bare-name.txt").ok());
  std::ofstream(root_ / "blocker") << "file";
  // The walk stops at the existing file, so only "sub" is tried; mkdir fails with ENOTDIR, which
  // becomes the cause under the general message.
  auto blocked = ensure_directory_ready(root_ / "blocker/sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "create save dir failed");
  EXPECT_GT(blocked.error().frames().size(), 1u);
}
