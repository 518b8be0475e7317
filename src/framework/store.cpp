#include "framework/store.h"

#include <system_error>

#include "util/atomic_file.h"

namespace fw {

namespace fs = std::filesystem;

StoreFile::StoreFile(fs::path path) : path_(std::move(path)) {}

VoidResult StoreFile::reload() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) {
    std::lock_guard lk(mu_);
    data_ = Json::object();
    load_error_.clear();
    return {};
  }
  auto text = vantorel::read_file(path_);
  std::lock_guard lk(mu_);
  if (!text) {
    load_error_ = text.error();
    return vantorel::err(load_error_);
  }
  auto parsed = vantorel::parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    load_error_ = "the file is not a JSON object";
    return vantorel::err(load_error_);
  }
  data_ = std::move(*parsed);
  load_error_.clear();
  return {};
}

VoidResult StoreFile::save() {
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = vantorel::dump_pretty(data_);
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  return vantorel::write_file_atomic(path_, text, 0600);
}

std::optional<Json> StoreFile::get(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void StoreFile::set(const std::string& key, Json value) {
  std::lock_guard lk(mu_);
  data_[key] = std::move(value);
}

bool StoreFile::has(const std::string& key) const {
  std::lock_guard lk(mu_);
  return data_.contains(key);
}

bool StoreFile::remove(const std::string& key) {
  std::lock_guard lk(mu_);
  return data_.erase(key) > 0;
}

void StoreFile::clear() {
  std::lock_guard lk(mu_);
  data_ = Json::object();
}

std::vector<std::string> StoreFile::keys() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

Json StoreFile::snapshot() const {
  std::lock_guard lk(mu_);
  return data_;
}

bool StoreFile::loaded_ok() const {
  std::lock_guard lk(mu_);
  return load_error_.empty();
}

std::string StoreFile::load_error() const {
  std::lock_guard lk(mu_);
  return load_error_;
}

std::shared_ptr<StoreFile> StoreManager::open(const std::string& name) {
  std::lock_guard lk(mu_);
  auto it = open_.find(name);
  if (it != open_.end()) return it->second;
  auto file = std::make_shared<StoreFile>(base_ / name);
  (void)file->reload();
  open_.emplace(name, file);
  return file;
}

std::shared_ptr<StoreFile> StoreManager::find(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = open_.find(name);
  return it == open_.end() ? nullptr : it->second;
}

}  // namespace fw
