#include "note-app/storage/move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"

namespace roro_vor::utils {

namespace {

base::Error errno_error(int err) { return base::Error(std::strerror(err)); }

// "Path", a blank and the path in double quotation marks (when it is UTF-8).
std::string path_words(const std::filesystem::path& path) {
  if (!base::valid_utf8(path.native())) return "Path";
  return "Path \"" + path.native() + "\"";
}

base::Error target_exists(const std::filesystem::path& to) {
  return base::Error(path_words(to) + " exists");
}

// Copies `from` into a new file `to`; a file already at `to` is left alone and refused.
base::Status exclusive_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_error(errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err == EEXIST ? target_exists(to) : errno_error(err);
  }
  char buf[64 * 1024];
  base::Status st;
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = errno_error(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        st = errno_error(errno);
        break;
      }
      done += w;
    }
    if (!st.ok()) break;
  }
  ::close(in);
  if (::close(out) != 0 && st.ok()) st = errno_error(errno);
  // A partial copy would pass for the stored file.
  if (!st.ok()) ::unlink(to.c_str());
  return st;
}

}  // namespace

base::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return target_exists(to);
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing target.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
    if (err == EEXIST) return target_exists(to);
  }
  // Otherwise (another file system, say) copy and remove, after the checks.
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    return base::Error(path_words(from) + " does not exist or you don't have access!");
  }
  if (!S_ISREG(st.st_mode)) return base::Error(path_words(from) + " is not a file!");
  if (::access(to.c_str(), F_OK) == 0) return target_exists(to);
  KIV_TRY(exclusive_copy(from, to));
  if (::unlink(from.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
  return {};
}

}  // namespace roro_vor::utils
