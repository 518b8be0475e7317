#include "commands/credentials.h"

#include <map>
#include <mutex>
#include <set>

#include "commands/logging.h"
#include "framework/app.h"

namespace vantorel {

namespace {

std::mutex mu;
CredentialStoreFactory& factory() {
  static CredentialStoreFactory f;
  return f;
}
std::map<const fw::App*, std::shared_ptr<CredentialStore>>& stores() {
  static std::map<const fw::App*, std::shared_ptr<CredentialStore>> m;
  return m;
}

std::shared_ptr<CredentialStore> choose(fw::App& app) {
  CredentialStoreFactory f;
  {
    std::lock_guard lk(mu);
    f = factory();
  }
  std::shared_ptr<CredentialStore> store;
  if (f) {
    store = f(app);
  } else {
    store = open_credential_store(app.context().identifier, app.paths().data_dir / "credentials" / "secrets.json");
  }
  log_line(app, "[credentials] secrets are kept in " + store->describe());
  return store;
}

// Chooses the store on first use. The settings store lives inside the
// application, so the reference never outlives it.
class CredentialVault : public fw::SecretVault {
 public:
  explicit CredentialVault(fw::App& app) : app_(app) {}
  Result<std::optional<std::string>> get(const std::string& key) override { return app_credentials(app_)->get(key); }
  VoidResult set(const std::string& key, const std::string& value) override {
    auto stored = app_credentials(app_)->set(key, value);
    // The key's name and the store's reason; never the value.
    if (!stored) {
      log_line(app_, "[credentials] the store refused to keep " + key + ": " + stored.error());
      return err("Не удалось сохранить ключ в хранилище секретов: " + stored.error());
    }
    return stored;
  }
  VoidResult remove(const std::string& key) override {
    auto removed = app_credentials(app_)->remove(key);
    if (!removed) {
      log_line(app_, "[credentials] the store refused to remove " + key + ": " + removed.error());
      return err("Не удалось удалить ключ из хранилища секретов: " + removed.error());
    }
    return removed;
  }

 private:
  fw::App& app_;
};

}  // namespace

void set_credential_store_factory(CredentialStoreFactory f) {
  std::lock_guard lk(mu);
  factory() = std::move(f);
}

std::shared_ptr<CredentialStore> app_credentials(fw::App& app) {
  {
    std::lock_guard lk(mu);
    auto it = stores().find(&app);
    if (it != stores().end()) return it->second;
  }
  auto store = choose(app);
  std::lock_guard lk(mu);
  // Another thread may have chosen meanwhile; the first choice stands.
  return stores().emplace(&app, store).first->second;
}

void attach_credentials(fw::App& app) {
  {
    // A new application at the address of an earlier one chooses afresh.
    std::lock_guard lk(mu);
    stores().erase(&app);
  }
  std::set<std::string> keys(std::begin(kSettingsSecretKeys), std::end(kSettingsSecretKeys));
  app.stores().open("settings.json")->route_to_vault(std::move(keys), std::make_shared<CredentialVault>(app));
}

}  // namespace vantorel
