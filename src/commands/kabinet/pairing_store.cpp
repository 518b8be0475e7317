#include "commands/kabinet/pairing_store.h"

#include "commands/credentials.h"
#include "framework/app.h"
#include "util/utf8.h"

namespace vantorel::kabinet {

std::string_view token_prefix() { return VANTOREL_KABINET_TOKEN_PREFIX; }
std::string_view provider_key_prefix() { return VANTOREL_PROVIDER_KEY_PREFIX; }

namespace {

// The value an older kabinet.json still holds when its move failed.
std::optional<std::string> left_in_file(const fw::StoreFile& file, const char* key) {
  auto v = file.get(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_item(fw::App& app, const char* item) {
  auto file = open_store(app);
  auto v = app_credentials(app)->get(item);
  if (v && *v) return **v;
  return left_in_file(*file, item);
}

}  // namespace

bool is_provider_key(std::string_view key) {
  return key.starts_with(provider_key_prefix()) && !has_control_characters(key);
}

std::shared_ptr<fw::StoreFile> open_store(fw::App& app) {
  auto file = app.stores().open(kStoreFile);
  bool moved = false;
  for (const char* item : {kTokenItem, kZenroKeyItem}) {
    auto plain = left_in_file(*file, item);
    if (!plain) continue;
    if (app_credentials(app)->set(item, *plain).ok()) {
      (void)file->remove(item);
      moved = true;
    }
  }
  if (moved) (void)file->save();
  return file;
}

std::optional<std::string> token(fw::App& app) {
  auto t = read_item(app, kTokenItem);
  // A token goes into a request header: one holding a line break or another
  // control character could add headers of its own, so it counts as none.
  if (t && t->starts_with(token_prefix()) && !has_control_characters(*t)) return t;
  return std::nullopt;
}

std::optional<std::string> zenro_key(fw::App& app) { return read_item(app, kZenroKeyItem); }

VoidResult store_token(fw::App& app, const std::string& value) {
  (void)open_store(app);
  return app_credentials(app)->set(kTokenItem, value);
}

VoidResult store_zenro_key(fw::App& app, const std::string& value) {
  (void)open_store(app);
  return app_credentials(app)->set(kZenroKeyItem, value);
}

VoidResult delete_zenro_key(fw::App& app) {
  (void)open_store(app);
  return app_credentials(app)->remove(kZenroKeyItem);
}

void forget_pairing(fw::App& app) {
  auto creds = app_credentials(app);
  (void)creds->remove(kTokenItem);
  (void)creds->remove(kZenroKeyItem);
  auto file = app.stores().open(kStoreFile);
  // Credentials that could not move out of an older file go with the pairing.
  // This file routes nothing to the vault, so a removal cannot be refused.
  auto gone = [&](const char* key) {
    auto removed = file->remove(key);
    return removed.ok() && *removed;
  };
  bool changed = gone(kMenteeNameKey);
  changed = gone(kTokenItem) || changed;
  changed = gone(kZenroKeyItem) || changed;
  if (changed) (void)file->save();
}

}  // namespace vantorel::kabinet
