#include "platform/credential_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.vantorel.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  std::string describe() const override { return "the Secret Service (service " + service_ + ")"; }

  Result<std::optional<std::string>> get(const std::string& account) override {
    GError* e = nullptr;
    gchar* value = secret_password_lookup_sync(credential_schema(), nullptr, &e, "service", service_.c_str(),
                                               "account", account.c_str(), nullptr);
    if (e) return err(take_error(e));
    if (!value) return std::optional<std::string>();
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  VoidResult set(const std::string& account, const std::string& secret) override {
    GError* e = nullptr;
    std::string label = service_ + ": " + account;
    gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &e, "service", service_.c_str(), "account",
                                             account.c_str(), nullptr);
    if (e) return err(take_error(e));
    if (!ok) return err("the keyring did not store the item");
    return {};
  }

  VoidResult remove(const std::string& account) override {
    GError* e = nullptr;
    secret_password_clear_sync(credential_schema(), nullptr, &e, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (e) return err(take_error(e));
    return {};
  }

 private:
  std::string service_;
};

class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(fs::path file) : file_(std::move(file)) {}

  std::string describe() const override { return "the file " + file_.string(); }

  Result<std::optional<std::string>> get(const std::string& account) override {
    std::lock_guard lk(mu_);
    auto all = load();
    if (!all) return err(all.error());
    auto it = all->find(account);
    if (it == all->end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  VoidResult set(const std::string& account, const std::string& secret) override {
    std::lock_guard lk(mu_);
    auto all = load();
    if (!all) return err(all.error());
    (*all)[account] = secret;
    return store(*all);
  }

  VoidResult remove(const std::string& account) override {
    std::lock_guard lk(mu_);
    auto all = load();
    if (!all) return err(all.error());
    if (all->erase(account) == 0) return {};
    return store(*all);
  }

 private:
  Result<Json> load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return Json::object();
    auto text = read_file(file_);
    if (!text) return err(text.error());
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) return err(file_.string() + ": the file is not a JSON object");
    return std::move(*parsed);
  }

  VoidResult store(const Json& all) {
    fs::path dir = file_.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(dir.string() + ": " + ec.message());
    // The folder may have been made earlier with a wider mode.
    if (::chmod(dir.c_str(), 0700) != 0) return err(dir.string() + ": " + std::strerror(errno));
    return write_file_atomic(file_, dump_sorted_pretty(all), 0600);
  }

  fs::path file_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

std::shared_ptr<CredentialStore> file_credential_store(fs::path file) {
  return std::make_shared<FileCredentialStore>(std::move(file));
}

bool secret_service_running() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    if (e) g_error_free(e);
    return false;
  }
  // Only a provider that is running counts: activating one on demand could
  // start a keyring that then waits for a password nobody can type.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
  g_object_unref(bus);
  if (!reply) {
    if (e) g_error_free(e);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::shared_ptr<CredentialStore> open_credential_store(const std::string& service, const fs::path& fallback_file) {
  if (secret_service_running()) return secret_service_store(service);
  return file_credential_store(fallback_file);
}

}  // namespace vantorel
