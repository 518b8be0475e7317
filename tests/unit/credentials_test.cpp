/*
 * Follows secrets from plain settings files into a credential store and back, at each layer: the
 * file store, the store that prefers one backend over another, the vault behind StoreFile, the
 * page commands, and the pairing data in kabinet.json. One rule runs through the tests: a value
 * leaves its old place only after the new place has accepted it, so a refusal loses nothing.
 * SwitchableStore provides the refusals, with separate switches for writes and removals. Tests
 * that install it set a process-wide factory, call attach_credentials, and clear the factory at
 * the end so that later tests do not inherit it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"
#include "commands/credentials.h"
#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "framework/store.h"
#include "platform/credential_store.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using vt_test::HeadlessApp;
using vt_test::ScratchDir;

// Follows symbolic links and keeps only the permission bits. A path that cannot be read gives 0,
// because the struct starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A file that cannot be read gives "", in which no secret is found either. Checks that a secret is
// absent therefore need another check that the file has content.
std::string slurp(const fs::path& p) {
  auto t = read_file(p);
  return t ? *t : "";
}

// The file store, with switches that make it refuse writes or removals.
class SwitchableStore : public CredentialStore {
 public:
  // Wraps a real file store, so a refused call leaves real content behind to compare with.
  explicit SwitchableStore(fs::path file) : inner_(file_credential_store(std::move(file))) {}
  std::string describe() const override { return "a test store"; }
  // Reads have no switch: a store that refuses writes still returns what it holds.
  Result<std::optional<std::string>> get(const std::string& a) override { return inner_->get(a); }
  VoidResult set(const std::string& a, const std::string& s) override {
    if (refuse) return err("refused");
    return inner_->set(a, s);
  }
  VoidResult remove(const std::string& a) override {
    if (refuse_removal) return err("refused");
    return inner_->remove(a);
  }
  // Stops set alone; remove keeps working unless refuse_removal is on as well. Atomic, so a test
  // may flip it while another thread is in a call.
  std::atomic<bool> refuse{false};
  std::atomic<bool> refuse_removal{false};

 private:
  std::shared_ptr<CredentialStore> inner_;
};

TEST(FileCredentialStore, KeepsSecretsInAPrivateFile) {
  ScratchDir dir;
  fs::path folder = dir.path() / "private";
  // Made in advance and opened to others, so that the store has to tighten a folder it did not
  // create.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  auto store = file_credential_store(folder / "secrets.json");
  // Two layers: value() unwraps the result of the read, and the empty optional inside means that
  // the key is absent. A file that does not exist yet is not an error.
  EXPECT_EQ(store->get("token").value(), std::nullopt);
  EXPECT_TRUE(store->remove("token").ok());
  ASSERT_TRUE(store->set("token", "cab_secret").ok());
  ASSERT_TRUE(store->set("zenroKey", "prv_1").ok());
  ASSERT_TRUE(store->set("token", "cab_newer").ok());
  // Writing narrowed the folder from 0755 to 0700.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "secrets.json"), 0600u);
  // A second instance reads what the first wrote.
  auto again = file_credential_store(folder / "secrets.json");
  EXPECT_EQ(again->get("token").value(), "cab_newer");
  ASSERT_TRUE(again->remove("zenroKey").ok());
  // The first instance sees a removal made through the second, so it does not answer from an old
  // copy in memory.
  EXPECT_EQ(store->get("zenroKey").value(), std::nullopt);
  // A damaged file is an error, never an empty store that a write would replace.
  ASSERT_TRUE(write_file_atomic(folder / "secrets.json", "{oops", 0600).ok());
  // Not ok, as opposed to ok with an empty optional, so callers can tell damage from absence.
  EXPECT_FALSE(store->get("token").ok());
  EXPECT_FALSE(store->set("token", "x").ok());
  EXPECT_EQ(slurp(folder / "secrets.json"), "{oops");
}

TEST(FileCredentialStore, NeverFollowsALinkInPlaceOfItsFolder) {
  ScratchDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  // Valid store content, so a store that followed the link would find a token and return it.
  ASSERT_TRUE(write_file_atomic(elsewhere / "secrets.json", R"({"token":"cab_planted"})", 0644).ok());
  fs::create_directory_symlink(elsewhere, dir.path() / "private");
  auto store = file_credential_store(dir.path() / "private" / "secrets.json");
  EXPECT_FALSE(store->set("token", "cab_secret").ok());
  EXPECT_FALSE(store->get("token").ok()) << "a planted file is no store of ours";
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target keeps its mode";
  EXPECT_EQ(slurp(elsewhere / "secrets.json"), R"({"token":"cab_planted"})");
  // Counts the folder's entries, so a temporary file left behind by a write through the link would
  // show up too.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(elsewhere)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(PreferringCredentialStore, MovesWhatOnlyTheOtherStoreHoldsOnceThePreferredOneTakesIt) {
  ScratchDir dir;
  auto preferred = std::make_shared<SwitchableStore>(dir.path() / "keyring" / "s.json");
  auto other = file_credential_store(dir.path() / "file" / "secrets.json");
  // Two keys exist only in the other store. sttApiKey will be in both with different values, to
  // show which one wins.
  ASSERT_TRUE(other->set("token", "cab_from_file").ok());
  ASSERT_TRUE(other->set("zenroKey", "prv_from_file").ok());
  ASSERT_TRUE(preferred->set("sttApiKey", "stt-in-keyring").ok());
  ASSERT_TRUE(other->set("sttApiKey", "stt-stale").ok());
  auto store = preferring_store(preferred, other);

  // The read itself does the move: it finds the token in the other store, writes it to the
  // preferred one and then removes the old copy.
  EXPECT_EQ(store->get("token").value(), "cab_from_file");
  EXPECT_EQ(preferred->get("token").value(), "cab_from_file");
  EXPECT_EQ(other->get("token").value(), std::nullopt) << "removed once the preferred store holds it";
  EXPECT_EQ(store->get("sttApiKey").value(), "stt-in-keyring") << "the preferred store wins";

  // A refused move loses nothing and is tried again.
  preferred->refuse = true;
  // The value is still returned from the other store, so a refused move does not show to the
  // caller.
  EXPECT_EQ(store->get("zenroKey").value(), "prv_from_file");
  EXPECT_EQ(other->get("zenroKey").value(), "prv_from_file");
  preferred->refuse = false;
  EXPECT_EQ(store->get("zenroKey").value(), "prv_from_file");
  EXPECT_EQ(preferred->get("zenroKey").value(), "prv_from_file");
  EXPECT_EQ(other->get("zenroKey").value(), std::nullopt);

  // A removal reaches both, so no stale copy comes back.
  ASSERT_TRUE(store->remove("sttApiKey").ok());
  EXPECT_EQ(store->get("sttApiKey").value(), std::nullopt);
  EXPECT_EQ(other->get("sttApiKey").value(), std::nullopt);
  // A key that neither store holds is an empty optional, not an error.
  EXPECT_EQ(store->get("missing").value(), std::nullopt);
}

// The generic seam: routed keys live in the vault, the file never holds them.
TEST(StoreVault, MovesPlainValuesOnlyOnceTheVaultHoldsThem) {
  ScratchDir dir;
  fs::path file = dir.path() / "settings.json";
  // One secret as text, one routed key that holds a number, and one key that is not routed at all.
  ASSERT_TRUE(write_file_atomic(file, R"({"zenroApiKey":"sk-plain","sttApiKey":5,"theme":"dark"})").ok());
  auto backing = std::make_shared<SwitchableStore>(dir.path() / "vault" / "v.json");
  // Adapts the switchable store to the interface that StoreFile expects; each call is passed on
  // unchanged.
  struct Vault : fw::SecretVault {
    std::shared_ptr<SwitchableStore> s;
    Result<std::optional<std::string>> get(const std::string& k) override { return s->get(k); }
    VoidResult set(const std::string& k, const std::string& v) override { return s->set(k, v); }
    VoidResult remove(const std::string& k) override { return s->remove(k); }
  };
  auto vault = std::make_shared<Vault>();
  vault->s = backing;

  fw::StoreFile store(file);
  ASSERT_TRUE(store.reload().ok());
  // Switched on before routing, so a move attempted at that point would be refused as well.
  backing->refuse = true;
  store.route_to_vault({"zenroApiKey", "sttApiKey"}, vault);
  // Refused: the value stays in the file and still reads.
  EXPECT_EQ(store.get("zenroApiKey"), Json("sk-plain"));
  EXPECT_NE(slurp(file).find("sk-plain"), std::string::npos);

  // Reading a key that stays in the file does not open the vault.
  backing->refuse = false;
  ASSERT_TRUE(store.reload().ok());
  // The vault would accept the secret by now, yet reading another key leaves it in the file.
  EXPECT_EQ(store.get("theme"), Json("dark"));
  EXPECT_NE(slurp(file).find("sk-plain"), std::string::npos);
  // This read moves the secret, and the file is rewritten without a call to save.
  EXPECT_EQ(store.get("zenroApiKey"), Json("sk-plain"));
  EXPECT_EQ(slurp(file).find("sk-plain"), std::string::npos) << slurp(file);
  EXPECT_EQ(backing->get("zenroApiKey").value(), "sk-plain");
  EXPECT_EQ(store.get("sttApiKey"), Json(5));  // not a string: no secret, stays in the file

  // The same key now gets a string, so it goes to the vault and its earlier number must not linger
  // in the file.
  ASSERT_TRUE(store.set("sttApiKey", "stt-secret").ok());
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(slurp(file).find("stt-secret"), std::string::npos);
  EXPECT_TRUE(store.has("sttApiKey"));
  auto keys = store.keys();
  // Listing merges both places: theme comes from the file, the other two from the vault. The set
  // makes the comparison independent of order.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"theme", "zenroApiKey", "sttApiKey"}));
  // A snapshot holds vault values in plain text, so it must not be written out as it is.
  EXPECT_EQ(store.snapshot()["sttApiKey"], "stt-secret");

  // A value the vault refuses is not taken: the caller hears it and the earlier value stays.
  backing->refuse = true;
  EXPECT_FALSE(store.set("zenroApiKey", "sk-typed").ok());
  // Saving still succeeds, and the checks after it show that the refused value was not kept
  // waiting for it.
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(store.get("zenroApiKey"), Json("sk-plain"));
  EXPECT_EQ(slurp(file).find("sk-typed"), std::string::npos);
  EXPECT_EQ(backing->get("zenroApiKey").value(), "sk-plain");

  EXPECT_EQ(store.remove("sttApiKey").value(), true);
  // Works although refuse is still on, because removals have their own switch.
  EXPECT_EQ(backing->get("sttApiKey").value(), std::nullopt);
  EXPECT_FALSE(store.has("sttApiKey"));
}

TEST(SettingsSecrets, PagesReadAndWriteThemWhileTheFileNeverHoldsThem) {
  ScratchDir dir;
  fs::path data = dir.path() / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  // An older file with a secret in plain text beside an ordinary setting.
  ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"sttApiKey":"stt-old","overlayOpacity":0.8})").ok());
  vt_test::FakeHttpServer server([](const vt_test::ReceivedRequest&) {
    return vt_test::reply(200, "OK", "application/json", R"({"amount":1})");
  });
  {
    // No factory is set, so the app picks its own store, which turns out to be
    // private/secrets.json in the test folder. The block ends the app before its files are read.
    HeadlessApp app(vt_test::in_folder(dir.path()));
    auto rid = app.call("plugin:store|load", Json{{"path", "settings.json"}});
    ASSERT_TRUE(rid.ok) << rid.error();
    // Adds the id returned by load, which names the opened store in later calls. Args is a copy,
    // so the caller's object is left alone.
    auto call = [&](const char* cmd, Json args) {
      args["rid"] = rid.value;
      auto r = app.call(cmd, args);
      EXPECT_TRUE(r.ok) << cmd << ": " << r.error();
      return r.value;
    };
    call("plugin:store|set", Json{{"key", "zenroApiKey"}, {"value", "sk-very-secret"}});
    call("plugin:store|set", Json{{"key", "zenroBaseUrl"}, {"value", server.base_url()}});
    call("plugin:store|save", Json::object());
    // The answer is a pair: the value, and whether the key exists.
    EXPECT_EQ(call("plugin:store|get", Json{{"key", "zenroApiKey"}}), Json::parse(R"(["sk-very-secret",true])"));
    EXPECT_EQ(call("plugin:store|get", Json{{"key", "sttApiKey"}}), Json::parse(R"(["stt-old",true])"));
    ASSERT_TRUE(app.call("ai_balance", Json::object()).ok);
    // The command gets its key from the same store, so a secret held outside the file still
    // reaches the request. With no request made, at(0) throws.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-very-secret");
  }
  std::string file = slurp(data / "settings.json");
  EXPECT_EQ(file.find("sk-very-secret"), std::string::npos) << file;
  // The page never set this key, so it left the file by being moved.
  EXPECT_EQ(file.find("stt-old"), std::string::npos) << file;
  // Proves that the file was read at all; the two absence checks above would pass on an empty
  // string.
  EXPECT_NE(file.find("overlayOpacity"), std::string::npos) << file;
  EXPECT_NE(slurp(dir.path() / "private" / "secrets.json").find("sk-very-secret"), std::string::npos);

  // A new run reads them back from the store; the log names the store once and no secret.
  {
    HeadlessApp app(vt_test::in_folder(dir.path()));
    // The file no longer has the key, so the value can only come from the credential store.
    EXPECT_EQ(app.app().stores().open("settings.json")->get("zenroApiKey"), Json("sk-very-secret"));
  }
  // Both runs append to the same log.
  std::string log = slurp(dir.path() / "state" / "com.vantorel.desktop" / "logs" / "vantorel.log");
  EXPECT_EQ(log.find("sk-very-secret"), std::string::npos);
  size_t lines = 0;
  for (size_t p = log.find("[credentials]"); p != std::string::npos; p = log.find("[credentials]", p + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;  // one line for each run
}

TEST(SettingsSecrets, ARefusedWriteReachesThePageAndKeepsTheEarlierValue) {
  ScratchDir dir;
  fs::path data = dir.path() / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"zenroApiKey":"sk-plain","theme":"dark"})").ok());
  auto vault = std::make_shared<SwitchableStore>(dir.path() / "kc" / "secrets.json");
  // Stored before refusals begin, so each key has an earlier value in a different place: sttApiKey
  // in the vault, zenroApiKey in the file.
  ASSERT_TRUE(vault->set("sttApiKey", "stt-kept").ok());
  vault->refuse = true;  // a locked keyring, a damaged fallback file
  {
    HeadlessApp app(vt_test::in_folder(dir.path()));
    // The factory takes no app and so holds for the whole process. It is set before
    // attach_credentials, and both come before the page loads settings.json.
    set_credential_store_factory([vault](fw::App&) { return vault; });
    attach_credentials(app.app());
    auto rid = app.call("plugin:store|load", Json{{"path", "settings.json"}});
    ASSERT_TRUE(rid.ok) << rid.error();
    // Expects nothing of the outcome, because some of these calls must fail.
    auto call = [&](const char* cmd, Json args) {
      args["rid"] = rid.value;
      return app.call(cmd, args);
    };
    for (const char* key : {"zenroApiKey", "sttApiKey"}) {
      auto set = call("plugin:store|set", Json{{"key", key}, {"value", "sk-typed-now"}});
      EXPECT_FALSE(set.ok) << key;
      // rfind from position 0 tests the beginning only; the store's own reason follows the prefix.
      EXPECT_EQ(set.error().rfind("Не удалось сохранить ключ в хранилище секретов: ", 0), 0u) << set.error();
    }
    // The refused values are not pending, so saving has nothing to fail on.
    EXPECT_TRUE(call("plugin:store|save", Json::object()).ok);
    EXPECT_EQ(call("plugin:store|get", Json{{"key", "zenroApiKey"}}).value, Json::parse(R"(["sk-plain",true])"));
    EXPECT_EQ(call("plugin:store|get", Json{{"key", "sttApiKey"}}).value, Json::parse(R"(["stt-kept",true])"));
  }
  // Cleared after the app has ended, so the next test gets the default store again.
  set_credential_store_factory({});
  std::string file = slurp(data / "settings.json");
  EXPECT_NE(file.find("sk-plain"), std::string::npos) << "the value stays where it was: " << file;
  EXPECT_NE(file.find("theme"), std::string::npos) << file;
  EXPECT_EQ(vault->get("sttApiKey").value(), "stt-kept");
  std::string log = slurp(dir.path() / "state" / "com.vantorel.desktop" / "logs" / "vantorel.log");
  // The log names the key that was refused but not the value typed.
  EXPECT_NE(log.find("[credentials] the store refused to keep zenroApiKey"), std::string::npos) << log;
  EXPECT_NE(log.find("[credentials] the store refused to keep sttApiKey"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-typed-now"), std::string::npos) << log;
}

// A key the vault will not forget stays: the page hears why, and the value is still there,
// in this run and the next. Keys of the file are deleted as before.
TEST(SettingsSecrets, ARefusedDeleteReachesThePageAndKeepsTheValue) {
  ScratchDir dir;
  fs::path data = dir.path() / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"theme":"dark"})").ok());
  auto vault = std::make_shared<SwitchableStore>(dir.path() / "kc" / "secrets.json");
  ASSERT_TRUE(vault->set("sttApiKey", "stt-kept").ok());
  // Refused comes first on purpose: the value must survive that round to be deleted in the next.
  // The other way round, the refused round would find nothing to keep.
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    vault->refuse_removal = refused;
    // A new app on the same folders each round, so the second round also shows that the value
    // outlived the first run.
    HeadlessApp app(vt_test::in_folder(dir.path()));
    set_credential_store_factory([vault](fw::App&) { return vault; });
    attach_credentials(app.app());
    auto rid = app.call("plugin:store|load", Json{{"path", "settings.json"}});
    ASSERT_TRUE(rid.ok) << rid.error();
    auto call = [&](const char* cmd, const char* key) { return app.call(cmd, Json{{"rid", rid.value}, {"key", key}}); };

    auto deleted = call("plugin:store|delete", "sttApiKey");
    if (refused) {
      ASSERT_FALSE(deleted.ok) << "a refused delete answered " << deleted.value.dump();
      // The ending "refused" is the vault's own error text, passed through to the page.
      EXPECT_EQ(deleted.error(), "Не удалось удалить ключ из хранилища секретов: refused");
      EXPECT_EQ(call("plugin:store|get", "sttApiKey").value, Json::parse(R"(["stt-kept",true])"));
      EXPECT_EQ(vault->get("sttApiKey").value(), "stt-kept");
    } else {
      ASSERT_TRUE(deleted.ok) << deleted.error();
      EXPECT_EQ(deleted.value, true);
      // An absent key reads as null with false, which tells it apart from a stored null.
      EXPECT_EQ(call("plugin:store|get", "sttApiKey").value, Json::parse(R"([null,false])"));
      EXPECT_EQ(vault->get("sttApiKey").value(), std::nullopt);
    }
    // A key of the file itself is no business of the vault.
    ASSERT_TRUE(app.call("plugin:store|set", Json{{"rid", rid.value}, {"key", "theme"}, {"value", "light"}}).ok);
    // The answer says whether there was a key to delete: true the first time, false once it is
    // gone.
    EXPECT_EQ(call("plugin:store|delete", "theme").value, true);
    EXPECT_EQ(call("plugin:store|delete", "theme").value, false);
  }
  set_credential_store_factory({});
  std::string log = slurp(dir.path() / "state" / "com.vantorel.desktop" / "logs" / "vantorel.log");
  EXPECT_NE(log.find("[credentials] the store refused to remove sttApiKey"), std::string::npos) << log;
}

// Clearing the store is many deletes: a key the vault refuses to forget stays, the page hears
// why, and the file's own keys are gone either way.
TEST(SettingsSecrets, ARefusedClearReachesThePageAndKeepsTheVaultsValue) {
  ScratchDir dir;
  fs::path data = dir.path() / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  auto vault = std::make_shared<SwitchableStore>(dir.path() / "kc" / "secrets.json");
  // Two commands by two outcomes make four rounds. No defaults are given for this store, so reset
  // must end up like clear.
  for (const char* cmd : {"plugin:store|clear", "plugin:store|reset"})
    for (bool refused : {true, false}) {
      SCOPED_TRACE(std::string(cmd) + (refused ? " refused" : " accepted"));
      // Written anew each round, because the round before it cleared theme.
      ASSERT_TRUE(write_file_atomic(data / "settings.json", R"({"theme":"dark"})").ok());
      vault->refuse_removal = false;
      // Put back each round, since an accepted clear removes it from the vault.
      ASSERT_TRUE(vault->set("sttApiKey", "stt-kept").ok());
      vault->refuse_removal = refused;
      HeadlessApp app(vt_test::in_folder(dir.path()));
      set_credential_store_factory([vault](fw::App&) { return vault; });
      attach_credentials(app.app());
      auto rid = app.call("plugin:store|load", Json{{"path", "settings.json"}});
      ASSERT_TRUE(rid.ok) << rid.error();
      auto get = [&](const char* key) { return app.call("plugin:store|get", Json{{"rid", rid.value}, {"key", key}}); };
      // Confirms that the page sees the value beforehand; without this, a null after the clear
      // would prove nothing.
      ASSERT_EQ(get("sttApiKey").value, Json::parse(R"(["stt-kept",true])"));

      auto cleared = app.call(cmd, Json{{"rid", rid.value}});
      // Checked for both outcomes: a refusal by the vault does not stop the file's keys from being
      // cleared.
      EXPECT_EQ(get("theme").value, Json::parse(R"([null,false])"));
      if (refused) {
        ASSERT_FALSE(cleared.ok) << "a refused clear answered " << cleared.value.dump();
        EXPECT_EQ(cleared.error(), "Не удалось удалить ключ из хранилища секретов: refused");
        EXPECT_EQ(get("sttApiKey").value, Json::parse(R"(["stt-kept",true])"));
        EXPECT_EQ(vault->get("sttApiKey").value(), "stt-kept");
      } else {
        ASSERT_TRUE(cleared.ok) << cleared.error();
        EXPECT_EQ(get("sttApiKey").value, Json::parse(R"([null,false])"));
        EXPECT_EQ(vault->get("sttApiKey").value(), std::nullopt);
      }
      set_credential_store_factory({});
    }
}

// Tests write kabinet.json first and call start afterwards, so the app meets the file as an
// earlier run left it.
class PairingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data" / "com.vantorel.desktop";
    fs::create_directories(data_);
  }
  // Not part of SetUp, because the file has to be in place before the app first opens it.
  void start() {
    store_ = std::make_shared<SwitchableStore>(dir_.path() / "kc" / "secrets.json");
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
    // A store the test can switch; kabinet.json is first opened by the calls below.
    set_credential_store_factory([s = store_](fw::App&) { return s; });
    attach_credentials(app_->app());
  }
  // Ends the app before clearing the factory, so nothing from this test is still running when the
  // default returns.
  void TearDown() override {
    app_.reset();
    set_credential_store_factory({});
  }
  ScratchDir dir_;
  fs::path data_;
  std::shared_ptr<SwitchableStore> store_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(PairingStore, MovesCredentialsOutOfAnOlderFileOnFirstUse) {
  // Built from the prefix that the code itself checks, as a token without it counts as unpaired.
  const std::string token = std::string(kabinet::token_prefix()) + "abc";
  const std::string key = std::string(kabinet::provider_key_prefix()) + "xyz";
  ASSERT_TRUE(write_file_atomic(data_ / "kabinet.json",
                                Json{{"token", token}, {"menteeName", "Аня"}, {"zenroKey", key}, {"other", 1}}.dump())
                  .ok());
  start();
  auto& app = app_->app();
  EXPECT_EQ(kabinet::token(app), token);
  EXPECT_EQ(store_->get("token").value(), token);
  // Only the token was asked for, but the first use moved the provider key too.
  EXPECT_EQ(store_->get("zenroKey").value(), key);
  auto file = Json::parse(slurp(data_ / "kabinet.json"));
  EXPECT_EQ(file, Json::parse(R"({"menteeName":"Аня","other":1})"));

  // Removes both credentials and the name that belongs to the pairing; unrelated keys such as
  // "other" stay in the file.
  kabinet::forget_pairing(app);
  EXPECT_EQ(kabinet::token(app), std::nullopt);
  EXPECT_EQ(store_->get("zenroKey").value(), std::nullopt);
  EXPECT_EQ(Json::parse(slurp(data_ / "kabinet.json")), Json::parse(R"({"other":1})"));
}

TEST_F(PairingStore, KeepsCredentialsInTheFileWhileTheStoreRefusesThem) {
  const std::string token = std::string(kabinet::token_prefix()) + "abc";
  ASSERT_TRUE(write_file_atomic(data_ / "kabinet.json", Json{{"token", token}, {"menteeName", "Аня"}}.dump()).ok());
  start();
  // In time even after start, since nothing has opened kabinet.json yet.
  store_->refuse = true;
  EXPECT_EQ(kabinet::token(app_->app()), token);
  EXPECT_NE(slurp(data_ / "kabinet.json").find(token), std::string::npos);
  store_->refuse = false;
  // The move is tried again on the next read, within the same run.
  EXPECT_EQ(kabinet::token(app_->app()), token);
  EXPECT_EQ(slurp(data_ / "kabinet.json").find(token), std::string::npos);
}

TEST_F(PairingStore, CountsATokenWithoutItsPrefixAsUnpaired) {
  ASSERT_TRUE(write_file_atomic(data_ / "kabinet.json", R"({"menteeName":"Борис"})").ok());
  start();
  // Storing accepts any text; the prefix is checked when the token is read.
  ASSERT_TRUE(kabinet::store_token(app_->app(), "zzz_token").ok());
  EXPECT_EQ(kabinet::token(app_->app()), std::nullopt);
  // An unusable token does not wipe the rest of the pairing data.
  EXPECT_EQ(app_->app().stores().open("kabinet.json")->get("menteeName"), Json("Борис"));
}

TEST_F(PairingStore, ForgettingNothingChangesNothing) {
  start();
  kabinet::forget_pairing(app_->app());
  // Removing keys that do not exist must not create either file.
  EXPECT_FALSE(fs::exists(data_ / "kabinet.json"));
  EXPECT_FALSE(fs::exists(dir_.path() / "kc" / "secrets.json"));
}

}  // namespace
}  // namespace vantorel
