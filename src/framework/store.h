#pragma once
// Key-value JSON stores: one shared in-memory copy per file for the pages and
// the native side, saved atomically.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace fw {

using vantorel::Json;
using vantorel::Result;
using vantorel::VoidResult;

// Keeps chosen string values of a store somewhere safer than its file.
class SecretVault {
 public:
  virtual ~SecretVault() = default;
  // nullopt when the vault holds nothing under `key`; an error when it cannot be read.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual VoidResult set(const std::string& key, const std::string& value) = 0;
  virtual VoidResult remove(const std::string& key) = 0;  // a missing key is no error
};

class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  // Reads the file again; a missing file is an empty store. The error text is the system's or the parser's.
  VoidResult reload();
  VoidResult save();
  std::optional<Json> get(const std::string& key) const;
  // Fails only for a key routed to the vault when the vault refuses; the
  // store is then unchanged.
  VoidResult set(const std::string& key, Json value);
  bool has(const std::string& key) const;
  // Whether the key was there. Fails only for a key routed to the vault when
  // the vault refuses to forget it; the store is then unchanged.
  Result<bool> remove(const std::string& key);
  // Every key goes; a key the vault refuses to forget stays, and the first
  // refusal is the answer.
  VoidResult clear();
  std::vector<std::string> keys() const;
  Json snapshot() const;  // the whole object
  bool loaded_ok() const;
  std::string load_error() const;

  // String values of `keys` live in `vault` from now on: get/set/keys behave
  // as if they were in the store, but the file never holds them. Plain values
  // already in the file move into the vault and leave the file only once the
  // vault has accepted them. Setting a value the vault refuses fails and
  // keeps the earlier one. Values of those keys that are not strings stay in the file.
  // The vault is first consulted when one of those keys (or the whole store)
  // is used, so a program that never needs them never opens it.
  void route_to_vault(std::set<std::string> keys, std::shared_ptr<SecretVault> vault);

 private:
  bool routed(const std::string& key) const;
  // Moves plain values of the routed keys into the vault and refreshes the cache.
  void sync_vault();
  // Syncs once after routing or reloading; `key` empty means the whole store.
  void ensure_vault(const std::string& key = "") const;

  std::filesystem::path path_;
  mutable std::mutex mu_;
  Json data_ = Json::object();
  std::string load_error_;
  // Calls into the vault are made without `mu_` held, one at a time.
  std::mutex vault_mu_;
  std::set<std::string> vault_keys_;
  std::shared_ptr<SecretVault> vault_;
  std::map<std::string, std::string> secrets_;  // routed values known to this run
  mutable std::atomic<bool> vault_synced_{false};
};

class StoreManager {
 public:
  explicit StoreManager(std::filesystem::path base) : base_(std::move(base)) {}
  // Opens (loading once) the store at `name`, relative to the data folder.
  std::shared_ptr<StoreFile> open(const std::string& name);
  // The store when it is already open, without loading.
  std::shared_ptr<StoreFile> find(const std::string& name) const;
  const std::filesystem::path& base() const { return base_; }

 private:
  std::filesystem::path base_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<StoreFile>> open_;
};

}  // namespace fw
