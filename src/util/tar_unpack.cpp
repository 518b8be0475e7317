/*
 * Unpacks a gzip or bzip2 tar stream into a folder with libarchive, dropping the first component
 * of each path. Each entry passes the name, type and size checks in turn before its folder or file
 * is created, and the first failure ends the whole run. The running entry count and declared total
 * span the archive, while the byte count starts again for each file.
 */
#include "util/tar_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "util/os_error.h"

namespace fs = std::filesystem;

namespace vantorel {

namespace {


std::string mib(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

std::string reader_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "archive read error";
}

// write may take fewer bytes than asked, so the loop moves on by what was taken; EINTR is retried,
// as nothing was written then.
VoidResult write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

VoidResult unpack_tar_fd(int fd, const fs::path& dest, const TarUnpackOptions& options) {
  archive* a = archive_read_new();
  // Frees the reader on every return path. The descriptor stays open, since it belongs to the
  // caller.
  std::unique_ptr<archive, decltype(&archive_read_free)> guard(a, archive_read_free);
  if (options.compression == TarCompression::bzip2) archive_read_support_filter_bzip2(a);
  else archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return err(os_error_text(ec));

  if (archive_read_open_fd(a, fd, 1 << 16) != ARCHIVE_OK) return err(reader_text(a));

  const std::string too_big = "распакованные файлы превысили допустимый размер (" + mib(options.cap) + " МБ)";
  std::uint64_t taken = 0;
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Tested after the end-of-archive check, so an archive with exactly max_entries entries still
    // passes.
    if (taken == options.max_entries)
      return err("архив содержит больше " + std::to_string(options.max_entries) + " файлов");
    // Codes at or above ARCHIVE_WARN leave a usable entry, so a mere warning does not stop the
    // unpacking.
    if (r < ARCHIVE_WARN) return err(reader_text(a));
    ++taken;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return err("архив содержит запись без имени");
    std::string path = raw;
    const std::string unsafe = "архив содержит небезопасный путь: " + path;

    // Splits the name into components, leaving out empty ones and ".", so "./top//bin/x" gives
    // top, bin, x.
    std::vector<std::string> names;
    if (!path.empty() && path.front() == '/') return err(unsafe);
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part == "..") return err(unsafe);
      if (!part.empty() && part != ".") names.push_back(std::move(part));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Such entries have nothing left once the first component is dropped. They still count toward
    // max_entries.
    if (names.size() <= 1) continue;  // the top folder, or a file beside it
    fs::path relative;
    for (std::size_t i = 1; i < names.size(); ++i) relative /= names[i];

    auto type = archive_entry_filetype(entry);
    // Hard links need their own test, because an entry can carry a link target and still report a
    // regular file type.
    bool plain = (type == AE_IFREG || type == AE_IFDIR) && archive_entry_hardlink(entry) == nullptr &&
                 archive_entry_symlink(entry) == nullptr;
    if (!plain) return err("архив содержит неподдерживаемую ссылку или спецфайл: " + path);

    la_int64_t declared = archive_entry_size(entry);
    std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    // A wrapped sum would be small and slip under the cap, so the overflow test has to come before
    // the addition.
    if (total + size < total) return err("распакованный размер вышел за пределы u64");
    total += size;
    if (total > options.cap) return err(too_big);

    fs::path target = dest / relative;
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) return err(os_error_text(ec));
      continue;
    }
    // An archive may list a file before its folder, or leave the folder out.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return err(os_error_text(ec));
    const bool exec = options.keep_exec && (archive_entry_perm(entry) & 0100) != 0;
    // O_NOFOLLOW makes the open fail if the target itself is a symlink already present in the
    // folder.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, exec ? 0755 : 0644);
    if (out < 0) return err(os_error_text(errno));
    FdGuard out_guard{out};
    std::uint64_t copied = 0;
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return err(reader_text(a));
      copied += static_cast<std::uint64_t>(n);
      // The cap was checked against declared sizes, so data beyond the declared size must stop the
      // run before it is written.
      if (copied > size) return err(too_big);
      if (auto w = write_all(out, buf.data(), static_cast<std::size_t>(n)); !w) return w;
    }
  }
  return {};
}

VoidResult unpack_tar(const fs::path& archive_path, const fs::path& dest, const TarUnpackOptions& options) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  FdGuard fd_guard{fd};
  return unpack_tar_fd(fd, dest, options);
}

}  // namespace vantorel
