#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace vantorel {

namespace {
std::string sys_error() { return std::strerror(errno); }
}  // namespace

VoidResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::random_device rd;
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err(sys_error());
  ::fchmod(fd, mode);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = sys_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto e = sys_error();
    ::unlink(tmp.c_str());
    return err(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto e = sys_error();
    ::unlink(tmp.c_str());
    return err(e);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(sys_error());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return err(sys_error());
  return ss.str();
}

}  // namespace vantorel
