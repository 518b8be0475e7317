#pragma once
// The application's credential store, chosen once per application: the
// Secret Service when a keyring runs, else a private file. Also keeps the
// user's own secrets typed into the settings out of settings.json.
#include <functional>
#include <memory>

#include "platform/credential_store.h"

namespace fw {
class App;
}

namespace vantorel {

// The settings keys whose values live in the credential store.
inline constexpr const char* kSettingsSecretKeys[] = {"zenroApiKey", "sttApiKey"};

// The store for `app`; the first call chooses it and logs which one is in use.
std::shared_ptr<CredentialStore> app_credentials(fw::App& app);

// Routes the secret settings keys of settings.json into the store, which is
// chosen when they are first used. Called once while the application is built.
void attach_credentials(fw::App& app);

// Replaces how the store is chosen, for every application built afterwards
// (tests point it at a private file or a service name of their own).
using CredentialStoreFactory = std::function<std::shared_ptr<CredentialStore>(fw::App&)>;
void set_credential_store_factory(CredentialStoreFactory factory);

}  // namespace vantorel
