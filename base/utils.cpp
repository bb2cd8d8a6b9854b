#include "base/utils.hpp"

#include "base/utf8.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace base::utils {
namespace {

std::string hex(const unsigned char* data, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

// OpenSSL loads its configuration on first use and keeps per-thread state of that load in
// the thread that happened to be first. Loading it while the process starts puts that
// state on the main thread, where OpenSSL's exit clean-up frees it, rather than on a
// worker thread that may still be parked when the process ends.
[[maybe_unused]] const bool kOpensslLoaded =
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

// Draws from the kernel's random source (getrandom), which blocks only until it has been
// seeded once after boot. Not OpenSSL's generator: the server draws a secret at every
// start, and setting that generator up costs half a megabyte that a server which signs
// nobody in would hold for nothing.
void fill_random(unsigned char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy: nothing random can be promised
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

constexpr size_t kCheckLen = 8;

std::string check_part(std::string_view random, std::string_view secret) {
  std::string material;
  material.reserve(random.size() + 1 + secret.size());
  material.append(random).append(":").append(secret);
  return sha256(material).substr(0, kCheckLen);
}

}  // namespace

std::string rand_from(std::string_view alphabet, size_t n) {
  std::string out;
  if (n == 0 || alphabet.empty()) return out;
  out.reserve(n);
  size_t a = alphabet.size();
  unsigned mask = 1;
  while (mask < a) mask <<= 1;
  mask -= 1;
  size_t step = std::max<size_t>(1, 8 * n / 5);
  std::vector<unsigned char> batch(step);
  while (true) {
    fill_random(batch.data(), batch.size());
    for (unsigned char b : batch) {
      unsigned idx = b & mask;
      if (idx < a) {
        out.push_back(alphabet[idx]);
        if (out.size() == n) return out;
      }
    }
  }
}

std::string kiv_nanoid() { return rand_from(kIdAlphabet, 16); }

std::string rand_str(size_t n) { return rand_from(kIdAlphabet, n); }

std::string sha256(std::string_view text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(digest, len, true);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    return Error(std::error_code(errno, std::generic_category()).message());
  }
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::array<unsigned char, 8192> buf;
  while (true) {
    size_t got = std::fread(buf.data(), 1, 1024, file.get());
    if (got > 0) EVP_DigestUpdate(ctx.get(), buf.data(), got);
    if (got < 1024) {
      if (std::ferror(file.get())) {
        return Error(std::error_code(errno, std::generic_category()).message());
      }
      break;
    }
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex(digest, len, false);
}

Result<std::string> new_token(size_t length, std::string_view secret) {
  if (length < 16) return Error("token length must greate then 16");
  std::string random = rand_str(length - kCheckLen);
  return random + check_part(random, secret);
}

bool valid_token(std::string_view token, std::string_view secret) {
  if (token.size() < 16) return false;
  std::string_view random = token.substr(0, token.size() - kCheckLen);
  std::string_view check = token.substr(token.size() - kCheckLen);
  // A split inside a multi-byte character: the last 8 bytes start with a UTF-8
  // continuation byte.
  if ((static_cast<unsigned char>(check[0]) & 0xC0) == 0x80) return false;
  std::string expected = check_part(random, secret);
  return CRYPTO_memcmp(expected.data(), check.data(), kCheckLen) == 0;
}

std::string file_ext(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  std::string_view ext = name.substr(dot + 1);
  if (!valid_utf8(ext)) return "";
  return "." + std::string(ext);
}

Status ensure_directory_ready(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return {};
  // The folders hold the user's notes, uploads and the local client's password: each
  // one made here is the owner's alone (an existing one keeps its mode).
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(std::filesystem::status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST: made meanwhile by someone else; anything but a folder fails the next step.
    if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      return Error("create save dir failed")
          .caused_by(Error(std::generic_category().message(errno)));
    }
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return Error("create save dir failed")
        .caused_by(Error(std::generic_category().message(ENOTDIR)));
  }
  return {};
}

Status ensure_file_path_ready(const std::filesystem::path& file) {
  if (!file.has_relative_path()) return Error("invalid saved dir");
  std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return {};
  return ensure_directory_ready(parent);
}

}  // namespace base::utils
