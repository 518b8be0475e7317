#pragma once
// An exclusive advisory lock (flock) on a file, held for as long as the
// object lives. The kernel lets go of it when the process ends in any way,
// a crash or SIGKILL included, so a lock that cannot be taken always means a
// live holder. The descriptor is closed on exec: programs the holder starts
// never inherit the lock.
#include <filesystem>
#include <optional>

namespace vantorel {

class FileLock {
 public:
  // Takes the lock without waiting (creating the file when missing); none
  // when another holder has it or the file cannot be opened.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  // Removes the lock file, then lets go.
  void release_and_remove();

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vantorel
