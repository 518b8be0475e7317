#pragma once
// Self-update: a per-target feed, the package download with progress, minisign
// (Ed25519) verification against the built-in key before anything is kept,
// and the install of a gzip tarball of the program's folder beside it, swapped
// in at once. A failed install leaves the running version's folder as it was.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // "{{target}}" is replaced by the target
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string current_version;
  std::string target = "linux-x86_64";
  // The folder the running program was installed in, replaced as a whole.
  std::filesystem::path install_dir;
  // A file the new folder must hold, relative to it (the program itself).
  std::filesystem::path executable;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds idle_timeout{30'000};   // longest silence while reading
  std::chrono::milliseconds feed_timeout{60'000};   // the whole feed exchange
  std::uint64_t feed_cap = 1 << 20;
  std::uint64_t package_cap = 1024ull << 20;
  std::uint64_t unpacked_cap = 4096ull << 20;
  std::uint64_t max_entries = 20'000;
  long max_redirects = 5;
};

// The installed program: its folder is what an update replaces, and it is what
// a restart starts. The running executable, unless VANTOREL_PROGRAM names
// another (a test's scratch installation); empty when neither is known.
std::filesystem::path installed_program();

// The settings of this program: the context's feed and key, the folder of the
// installed program.
UpdaterSettings updater_settings(const AppContext& context);

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

struct CheckOptions {
  std::optional<std::string> target;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Compares two versions of the form [v]MAJOR.MINOR.PATCH[-PRE][+BUILD] by
// precedence: <0, 0 or >0. nullopt when either is not such a version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// nullopt: no newer version. Failures carry the text the user sees.
vantorel::Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& settings,
                                                             const CheckOptions& options = {});

// A downloaded, verified package: an unnamed file only this process holds.
class Package {
 public:
  explicit Package(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

// Download progress as the page's channel carries it.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Checks `signature` (Base64 of a minisign signature file) of `data` against
// `pubkey` (Base64 of a minisign public-key file).
vantorel::VoidResult verify_minisign(const std::string& pubkey, const std::string& signature,
                                     const unsigned char* data, std::size_t size);

vantorel::Result<std::shared_ptr<Package>> download_update(const UpdaterSettings& settings, const UpdateInfo& update,
                                                           const DownloadEvents& events,
                                                           const std::filesystem::path& temp_dir);

vantorel::VoidResult install_update(const UpdaterSettings& settings, const Package& package);

// "plugin:updater|check", "download", "download_and_install" and "install".
Plugin updater_plugin(UpdaterSettings settings);

}  // namespace fw
