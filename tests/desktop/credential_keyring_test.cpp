// The credential store against a real keyring: gnome-keyring in the test's
// D-Bus session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"
#include "../support/shell.h"
#include "commands/credentials.h"
#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "platform/credential_store.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

// What another program sees in the keyring (libsecret's own command-line tool).
std::string lookup_with_secret_tool(const std::string& service, const std::string& account) {
  // Only standard output is compared, so the tool's error messages can't end up in the value. The
  // tests expect an empty string for an absent item. Both names go into single quotes as they are,
  // so neither may contain a single quote.
  return vt_test::shell_output("secret-tool lookup service '" + service + "' account '" + account + "'",
                               vt_test::Streams::stdout_only);
}

TEST(KeyringCredentials, StoresReplacesAndRemovesItems) {
  ASSERT_TRUE(secret_service_running()) << "the test desktop starts a keyring";
  // The process id keeps this service apart from items another run left in the same keyring; the
  // first lookup below relies on finding nothing.
  std::string service = "com.vantorel.desktop.test-" + std::to_string(::getpid());
  auto store = secret_service_store(service);
  EXPECT_EQ(store->get("token").value(), std::nullopt);
  ASSERT_TRUE(store->set("token", "cab_first").ok());
  // A second set under the same account must replace the item: both the store and the outside tool
  // then return cab_second.
  ASSERT_TRUE(store->set("token", "cab_second").ok());
  EXPECT_EQ(store->get("token").value(), "cab_second");
  EXPECT_EQ(lookup_with_secret_tool(service, "token"), "cab_second");
  // Items of another service are not seen.
  EXPECT_EQ(secret_service_store(service + ".other")->get("token").value(), std::nullopt);
  ASSERT_TRUE(store->remove("token").ok());
  // Removing an item that is already gone still counts as success.
  ASSERT_TRUE(store->remove("token").ok());
  EXPECT_EQ(store->get("token").value(), std::nullopt);
}

TEST(KeyringCredentials, TheApplicationKeepsTypedKeysInTheKeyring) {
  vt_test::ScratchDir dir;
  auto data = dir.path() / "data" / "com.vantorel.desktop";
  std::filesystem::create_directories(data);
  // Written before the application is built, so that start-up finds a key typed into plain
  // settings.
  ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"zenroApiKey":"sk-in-the-file","theme":"dark"})").ok());
  {
    vt_test::HeadlessApp app(vt_test::in_folder(dir.path(), vt_test::Secrets::keyring));
    // Callers still read the key through the settings store, although the next check finds it in
    // the keyring.
    EXPECT_EQ(app.app().stores().open("settings.json")->get("zenroApiKey"), Json("sk-in-the-file"));
    EXPECT_EQ(lookup_with_secret_tool("com.vantorel.desktop", "zenroApiKey"), "sk-in-the-file");
    (void)app.app().stores().open("settings.json")->remove("zenroApiKey");
  }
  // Read after the application has been destroyed, so anything it writes while ending is covered
  // too.
  auto file = read_file(data / "settings.json");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->find("sk-in-the-file"), std::string::npos) << *file;
  // The removal through the settings store must reach the keyring, which outlives the scratch
  // folder.
  EXPECT_EQ(lookup_with_secret_tool("com.vantorel.desktop", "zenroApiKey"), "");
  auto log = read_file(dir.path() / "state" / "com.vantorel.desktop" / "logs" / "vantorel.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("[credentials] secrets are kept in the Secret Service"), std::string::npos) << *log;
  EXPECT_EQ(log->find("sk-in-the-file"), std::string::npos);
}

TEST(KeyringCredentials, SecretsSavedWhileNoKeyringRanMoveIntoIt) {
  ASSERT_TRUE(secret_service_running());
  vt_test::ScratchDir dir;
  auto data = dir.path() / "data" / "com.vantorel.desktop";
  auto fallback = data / "credentials" / "secrets.json";
  std::filesystem::create_directories(fallback.parent_path());
  const std::string token = std::string(kabinet::token_prefix()) + "from-the-file";
  ASSERT_TRUE(write_file_atomic(fallback, Json{{"token", token}}.dump(), 0600).ok());
  {
    vt_test::HeadlessApp app(vt_test::in_folder(dir.path(), vt_test::Secrets::keyring));
    EXPECT_EQ(kabinet::token(app.app()), token) << "the pairing made without a keyring still counts";
    EXPECT_EQ(lookup_with_secret_tool("com.vantorel.desktop", "token"), token);
    // Read while the application still runs, so the move can't be left until exit. The file itself
    // must remain readable; only the token has to be gone.
    auto left = read_file(fallback);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left->find(token), std::string::npos) << "moved, not copied: " << *left;
    // Also clears the item from the application's fixed service name, where later tests would find
    // it.
    kabinet::forget_pairing(app.app());
  }
  EXPECT_EQ(lookup_with_secret_tool("com.vantorel.desktop", "token"), "");
}

}  // namespace
}  // namespace vantorel
