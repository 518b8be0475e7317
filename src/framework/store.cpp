/*
 * Holds JSON objects in memory, one shared copy per file name, and writes them back on request.
 * Chosen keys can be routed to a vault: their string values then sit in a separate cache and leave
 * the file's data, while lookups merge the two. Nearly all access passes through a lazy sync that
 * runs once after each load or routing change. Two locks are in play: one guards the memory, the
 * other puts vault calls in a row. When both are needed the vault lock is taken first, and the
 * memory lock is not held during a vault call.
 */
#include "framework/store.h"

#include <system_error>

#include "util/atomic_file.h"

namespace fw {

namespace fs = std::filesystem;

StoreFile::StoreFile(fs::path path) : path_(std::move(path)) {}

// A failed read or parse records the error and leaves the data as it was; the data is replaced
// only after the whole text has parsed as an object.
VoidResult StoreFile::reload() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) {
    {
      std::lock_guard lk(mu_);
      data_ = Json::object();
      load_error_.clear();
    }
    vault_synced_ = false;
    return {};
  }
  auto text = vantorel::read_file(path_);
  {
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
  }
  // The file just read may again hold plain values of routed keys, so the next use has to sync
  // anew.
  vault_synced_ = false;
  return {};
}

// Reads the vault fields without locking, so the caller must hold mu_.
bool StoreFile::routed(const std::string& key) const { return vault_ && vault_keys_.count(key) > 0; }

void StoreFile::route_to_vault(std::set<std::string> keys, std::shared_ptr<SecretVault> vault) {
  {
    std::lock_guard lk(mu_);
    vault_keys_ = std::move(keys);
    vault_ = std::move(vault);
    secrets_.clear();
  }
  vault_synced_ = false;
}

void StoreFile::ensure_vault(const std::string& key) const {
  if (vault_synced_) return;
  {
    std::lock_guard lk(mu_);
    // Use of a key that is not routed returns here without marking the sync as done, so a later
    // routed key still triggers it.
    if (!vault_ || (!key.empty() && !vault_keys_.count(key))) return;
  }
  // Sync only changes what the vault holds and which plain values the file
  // keeps; readers see the same values before and after.
  const_cast<StoreFile*>(this)->sync_vault();
  vault_synced_ = true;
}

void StoreFile::sync_vault() {
  std::shared_ptr<SecretVault> vault;
  std::set<std::string> keys;
  {
    // Works on copies, so that mu_ is free during the vault calls below.
    std::lock_guard lk(mu_);
    vault = vault_;
    keys = vault_keys_;
  }
  if (!vault) return;
  std::lock_guard vl(vault_mu_);
  bool moved = false;
  for (const auto& key : keys) {
    std::optional<std::string> plain;
    {
      std::lock_guard lk(mu_);
      auto it = data_.find(key);
      if (it != data_.end() && it->is_string()) plain = it->get<std::string>();
    }
    if (plain) {
      // The file keeps the value until the vault holds it.
      bool stored = vault->set(key, *plain).ok();
      std::lock_guard lk(mu_);
      if (stored) {
        data_.erase(key);
        secrets_[key] = *plain;
        moved = true;
      } else {
        secrets_.erase(key);
      }
      continue;
    }
    auto v = vault->get(key);
    std::lock_guard lk(mu_);
    if (!v) continue;  // unreadable now: what this run knows stays
    if (*v) secrets_[key] = **v;
    else secrets_.erase(key);
  }
  // Without loaded_ok, a file that could not be parsed would be overwritten with whatever is in
  // memory.
  if (moved && loaded_ok()) (void)save();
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
  ensure_vault(key);
  std::lock_guard lk(mu_);
  // A routed key can still have a value in the file's data, for instance a number, so a miss in
  // the cache falls through to it.
  if (routed(key))
    if (auto s = secrets_.find(key); s != secrets_.end()) return Json(s->second);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

VoidResult StoreFile::set(const std::string& key, Json value) {
  ensure_vault(key);
  std::shared_ptr<SecretVault> vault;
  {
    std::lock_guard lk(mu_);
    if (!routed(key)) {
      data_[key] = std::move(value);
      return {};
    }
    vault = vault_;
  }
  std::lock_guard vl(vault_mu_);
  // A refusal changes nothing: the earlier value stays where it was, in the
  // vault or in the file, and the caller hears why.
  if (value.is_string()) {
    auto text = value.get<std::string>();
    if (auto stored = vault->set(key, text); !stored) return stored;
    std::lock_guard lk(mu_);
    secrets_[key] = std::move(text);
    data_.erase(key);
  } else {
    // The old string has to leave the vault before a value such as 5 goes to the file's data.
    // Otherwise the next sync would load that string into the cache, where get finds it before the
    // 5.
    if (auto removed = vault->remove(key); !removed) return removed;
    std::lock_guard lk(mu_);
    secrets_.erase(key);
    data_[key] = std::move(value);
  }
  return {};
}

bool StoreFile::has(const std::string& key) const {
  ensure_vault(key);
  std::lock_guard lk(mu_);
  return data_.contains(key) || (routed(key) && secrets_.count(key) > 0);
}

Result<bool> StoreFile::remove(const std::string& key) {
  ensure_vault(key);
  std::shared_ptr<SecretVault> vault;
  {
    std::lock_guard lk(mu_);
    if (!routed(key)) return data_.erase(key) > 0;
    vault = vault_;
  }
  std::lock_guard vl(vault_mu_);
  // A secret the vault still holds would come back on the next start: the
  // caller hears the refusal and the store keeps showing the value.
  if (auto removed = vault->remove(key); !removed) return vantorel::err(removed.error());
  std::lock_guard lk(mu_);
  // Kept in a variable so that both erases run. A key held only in the cache gives had = true and
  // 0 erased from the data, hence true.
  bool had = secrets_.erase(key) > 0;
  return data_.erase(key) > 0 || had;
}

VoidResult StoreFile::clear() {
  std::shared_ptr<SecretVault> vault;
  std::set<std::string> keys;
  {
    std::lock_guard lk(mu_);
    data_ = Json::object();
    vault = vault_;
    keys = vault_keys_;
  }
  if (!vault) return {};
  std::lock_guard vl(vault_mu_);
  // As with one delete: a secret the vault refuses to forget would come back on the
  // next start, so it stays shown and the caller hears the first refusal.
  VoidResult first;
  // Goes through all routed keys and not just the cached ones, since the vault may hold values
  // this run has not read.
  for (const auto& key : keys) {
    if (auto removed = vault->remove(key); !removed) {
      if (first) first = removed;
      continue;
    }
    std::lock_guard lk(mu_);
    secrets_.erase(key);
  }
  return first;
}

std::vector<std::string> StoreFile::keys() const {
  ensure_vault();
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  // A key present in both places is listed once.
  for (const auto& [k, v] : secrets_)
    if (!data_.contains(k)) out.push_back(k);
  return out;
}

Json StoreFile::snapshot() const {
  ensure_vault();
  std::lock_guard lk(mu_);
  Json out = data_;
  for (const auto& [k, v] : secrets_) out[k] = v;
  return out;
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
  // Loading happens under the lock, so two callers asking for one name get the same object. A
  // store that failed to load is registered too, and its load_error tells why.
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
