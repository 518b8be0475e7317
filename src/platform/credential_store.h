#pragma once
// The user's credential store: named secrets of one service. On a desktop with
// a keyring these are Secret Service items (attributes "service" and
// "account"); where no keyring runs, a JSON file that only the user can read,
// in a folder that only the user can open.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace vantorel {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Where the secrets live, for the log: never a secret itself.
  virtual std::string describe() const = 0;
  // nullopt when the item does not exist; an error when the store cannot be read.
  virtual Result<std::optional<std::string>> get(const std::string& account) = 0;
  // Replaces an existing item.
  virtual VoidResult set(const std::string& account, const std::string& secret) = 0;
  // A missing item is no error.
  virtual VoidResult remove(const std::string& account) = 0;
};

// Secret Service items of `service`, in the default collection.
std::shared_ptr<CredentialStore> secret_service_store(std::string service);
// The fallback file; its folder is created with mode 0700, the file written
// atomically with mode 0600.
std::shared_ptr<CredentialStore> file_credential_store(std::filesystem::path file);

// Reads `preferred` first. A secret that only `other` holds is moved into
// `preferred` and removed from `other` once `preferred` has accepted it.
// Writes go to `preferred`, removals to both.
std::shared_ptr<CredentialStore> preferring_store(std::shared_ptr<CredentialStore> preferred,
                                                  std::shared_ptr<CredentialStore> other);

// True when a Secret Service provider owns its name on the session bus now.
bool secret_service_running();

// The Secret Service when a keyring runs (taking over what the file still
// holds), else the file.
std::shared_ptr<CredentialStore> open_credential_store(const std::string& service,
                                                       const std::filesystem::path& fallback_file);

}  // namespace vantorel
