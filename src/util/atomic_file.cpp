#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace vantorel {

namespace {

std::string sys_error() { return std::strerror(errno); }

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The suffix whole, the name cut so that the result fits `name_max` bytes.
std::string temporary_name(const std::string& name, const std::string& suffix, std::size_t name_max) {
  if (name.size() + suffix.size() <= name_max) return name + suffix;
  std::size_t keep = name_max > suffix.size() ? name_max - suffix.size() : 0;
  return name.substr(0, keep) + suffix;
}

}  // namespace

VoidResult write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, unsigned mode) {
  if (name.empty() || holds_nul(name) || name.find('/') != std::string::npos) return err(std::strerror(EINVAL));
  long name_max = ::fpathconf(dir_fd, _PC_NAME_MAX);
  std::random_device rd;
  // The suffix makes the name longer: a name near the limit is cut, not refused.
  const std::string tmp = temporary_name(name, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()),
                                         name_max > 0 ? static_cast<std::size_t>(name_max) : 255);
  // A new file of its own: whatever already sits under that name, a link
  // included, is never opened.
  int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
      ::unlinkat(dir_fd, tmp.c_str(), 0);
      return err(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto e = sys_error();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err(e);
  }
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
    auto e = sys_error();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err(e);
  }
  return {};
}

VoidResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  if (holds_nul(path.native())) return err(std::strerror(EINVAL));
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return err(sys_error());
  return write_file_atomic_at(dir_fd.get(), path.filename().string(), bytes, mode);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Sized from the file once and read straight into the result: a stream
  // grew its buffer by doubling and copied it out again, which dominated
  // reading every stored session.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(sys_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(sys_error());
  std::string out;
  out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(sys_error());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

}  // namespace vantorel
