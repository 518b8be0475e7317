#pragma once
// Key-value JSON stores: one shared in-memory copy per file for the pages and
// the native side, saved atomically.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace fw {

using vantorel::Json;
using vantorel::Result;
using vantorel::VoidResult;

class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  // Reads the file again; a missing file is an empty store. The error text is the system's or the parser's.
  VoidResult reload();
  VoidResult save();
  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool has(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  Json snapshot() const;  // the whole object
  bool loaded_ok() const;
  std::string load_error() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mu_;
  Json data_ = Json::object();
  std::string load_error_;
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
