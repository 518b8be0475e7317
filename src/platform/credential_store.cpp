/*
 * Keeps named secrets in the desktop keyring through libsecret, or in a JSON file, behind one
 * interface. open_credential_store asks the session bus whether a keyring is running and picks
 * either the file alone or a pair in which the keyring comes first. In the pair, a read that finds
 * a secret only in the file moves it over. The file store rereads the whole file on each call and
 * rewrites it on a change, under its own mutex.
 */
#include "platform/credential_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Static because libsecret gets a pointer to it on each call. DONT_MATCH_NAME makes lookups
// compare only the two attributes, not the schema's name.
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

// Takes ownership of the error and frees it, so the caller must not touch it afterwards.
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
    // Null without an error means that no item matched, which is an answer and not a failure.
    if (!value) return std::optional<std::string>();
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  VoidResult set(const std::string& account, const std::string& secret) override {
    GError* e = nullptr;
    // The label is only the readable name of the item; lookups go by the service and account
    // attributes.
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
    // The return value is dropped because false without an error only means that nothing matched,
    // and a missing item counts as removed.
    secret_password_clear_sync(credential_schema(), nullptr, &e, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (e) return err(take_error(e));
    return {};
  }

 private:
  std::string service_;
};

// The mutex covers the whole load, change and store, so two threads setting different accounts
// cannot overwrite each other's entry. load and store do not lock and must be called with it held.
class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(fs::path file) : file_(std::move(file)) {}

  std::string describe() const override { return "the file " + file_.string(); }

  Result<std::optional<std::string>> get(const std::string& account) override {
    std::lock_guard lk(mu_);
    auto all = load();
    if (!all) return err(all.error());
    auto it = all->find(account);
    // An entry that is not a string reads as absent.
    if (it == all->end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  VoidResult set(const std::string& account, const std::string& secret) override {
    std::lock_guard lk(mu_);
    auto all = load();
    // A file that cannot be read or parsed stops the change here; going on with an empty object
    // would wipe the other secrets.
    if (!all) return err(all.error());
    (*all)[account] = secret;
    return store(*all);
  }

  VoidResult remove(const std::string& account) override {
    std::lock_guard lk(mu_);
    auto all = load();
    if (!all) return err(all.error());
    // Nothing to erase means no write, so removing an unknown account does not create the folder
    // or the file.
    if (all->erase(account) == 0) return {};
    return store(*all);
  }

 private:
  // The folder, opened without following a link in its place: a link there
  // would lead the secrets, and the mode change, somewhere else. -1 with
  // errno ENOENT when it does not exist.
  int open_folder() const {
    return ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  // Reads errno, so it must be called right after the failing call, before a close can change it.
  std::string folder_error() const { return file_.parent_path().string() + ": " + std::strerror(errno); }

  // A missing folder or file yields an empty object, the normal state before the first set. Other
  // failures are errors.
  Result<Json> load() {
    int dir = open_folder();
    if (dir < 0) {
      if (errno == ENOENT) return Json::object();
      return err(folder_error());
    }
    // Looked up relative to the opened folder, so replacing the folder's path in between cannot
    // redirect the read.
    int fd = ::openat(dir, file_.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Saved first because the close that follows may overwrite errno.
    int open_errno = errno;
    ::close(dir);
    if (fd < 0) {
      if (open_errno == ENOENT) return Json::object();
      return err(file_.string() + ": " + std::strerror(open_errno));
    }
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal interrupted the read before any data came; try again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        auto e = file_.string() + ": " + std::strerror(errno);
        ::close(fd);
        return err(e);
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return err(file_.string() + ": the file is not a JSON object");
    return std::move(*parsed);
  }

  // Creates the folder if needed, reopens it without following a link and works through that
  // descriptor. The mode is tightened before the write, and if that fails nothing is written.
  VoidResult store(const Json& all) {
    fs::path dir = file_.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(dir.string() + ": " + ec.message());
    int fd = open_folder();
    if (fd < 0) return err(folder_error());
    // The folder may have been made earlier with a wider mode.
    VoidResult written = ::fchmod(fd, 0700) != 0 ? VoidResult(err(folder_error()))
                                                 : write_file_atomic_at(fd, file_.filename().string(),
                                                                        dump_sorted_pretty(all), 0600);
    ::close(fd);
    return written;
  }

  fs::path file_;
  std::mutex mu_;
};

// Joins two stores so that secrets drift from other to preferred as they are read; set does not
// touch other.
class PreferringStore : public CredentialStore {
 public:
  PreferringStore(std::shared_ptr<CredentialStore> preferred, std::shared_ptr<CredentialStore> other)
      : preferred_(std::move(preferred)), other_(std::move(other)) {}

  std::string describe() const override { return preferred_->describe(); }

  Result<std::optional<std::string>> get(const std::string& account) override {
    auto found = preferred_->get(account);
    // An error from the preferred store is returned at once, without asking the other one; only a
    // clean "not found" leads on.
    if (!found || *found) return found;
    auto left = other_->get(account);
    if (!left || !*left) return found;
    // Moved over; the other copy goes only once the preferred store holds it,
    // so a refused move loses nothing and is tried again next time.
    if (preferred_->set(account, **left).ok()) (void)other_->remove(account);
    // The secret is returned whether or not the move succeeded.
    return left;
  }

  VoidResult set(const std::string& account, const std::string& secret) override {
    return preferred_->set(account, secret);
  }

  // From both: a copy left in the other store would come back on the next read.
  VoidResult remove(const std::string& account) override {
    auto first = preferred_->remove(account);
    auto second = other_->remove(account);
    // Both removals have already run, so a failure in the first does not spare the second copy;
    // when both fail, the first error is reported.
    return !first ? first : second;
  }

 private:
  std::shared_ptr<CredentialStore> preferred_, other_;
};

}  // namespace

std::shared_ptr<CredentialStore> preferring_store(std::shared_ptr<CredentialStore> preferred,
                                                  std::shared_ptr<CredentialStore> other) {
  return std::make_shared<PreferringStore>(std::move(preferred), std::move(other));
}

std::shared_ptr<CredentialStore> secret_service_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

std::shared_ptr<CredentialStore> file_credential_store(fs::path file) {
  return std::make_shared<FileCredentialStore>(std::move(file));
}

// Any failure on the way, such as no session bus or no reply within 2000 ms, counts as no keyring.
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
  // Released before the reply is checked, so both ways out have given the connection back.
  g_object_unref(bus);
  if (!reply) {
    if (e) g_error_free(e);
    return false;
  }
  // The "(b)" format writes a gboolean, which is wider than bool, so the variable must have that
  // type.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The choice is made once per call: a store already returned does not switch when a keyring starts
// or stops later.
std::shared_ptr<CredentialStore> open_credential_store(const std::string& service, const fs::path& fallback_file) {
  // Secrets written to the file while no keyring ran are still found, and move into the keyring.
  if (secret_service_running())
    return preferring_store(secret_service_store(service), file_credential_store(fallback_file));
  return file_credential_store(fallback_file);
}

}  // namespace vantorel
