#pragma once
// Where a pairing with the account cabinet is kept: the cabinet token and the
// provider key that the cabinet delivered in the credential store (items
// "token" and "zenroKey"), the paired user's name in kabinet.json
// ("menteeName"). The pages never see the two credentials.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace fw {
class App;
class StoreFile;
}  // namespace fw

namespace vantorel::kabinet {

inline constexpr const char* kStoreFile = "kabinet.json";
inline constexpr const char* kTokenItem = "token";
inline constexpr const char* kZenroKeyItem = "zenroKey";
inline constexpr const char* kMenteeNameKey = "menteeName";

// Build settings: what every cabinet token and every provider key begins with.
std::string_view token_prefix();
std::string_view provider_key_prefix();

// Opens kabinet.json. Credentials an older version left in the file move into
// the credential store first and leave the file only once the store holds them.
std::shared_ptr<fw::StoreFile> open_store(fw::App& app);

// A delivered key that may be used: it has the provider key prefix and no
// control character (it goes into a request header).
bool is_provider_key(std::string_view key);

// The cabinet token when one with the token prefix and no control character is stored.
std::optional<std::string> token(fw::App& app);
// The stored cabinet-delivered provider key, whatever it begins with.
std::optional<std::string> zenro_key(fw::App& app);

VoidResult store_token(fw::App& app, const std::string& token);
VoidResult store_zenro_key(fw::App& app, const std::string& key);
VoidResult delete_zenro_key(fw::App& app);

// Removes the token, the delivered key and the user's name; failures are ignored.
void forget_pairing(fw::App& app);

}  // namespace vantorel::kabinet
