// The updater against a loopback feed: the check, the signed download, and the
// install of a program folder with its refusals and its rollback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "../support/fake_http_server.h"
#include "../support/update_package.h"
#include "../support/app_fixture.h"
#include "framework/updater.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
using vantorel::Json;
using vt_test::FakeHttpServer;
using vt_test::ReceivedRequest;
using vt_test::Script;
using vt_test::Step;

using vt_test::Entry;
using vt_test::Signer;
using vt_test::tarball;

// A missing file reads as an empty string, so comparing with known contents also shows that the
// file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Every path below `dir`, relative, with the contents of files.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // A sorted map makes two snapshots comparable with ==, whatever order the folder is walked in.
  // Folders are entries too, so a stray empty one changes the result.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket. Nothing listens there afterwards, and a connection to it is refused at once instead of
// timing out.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string feed(const std::string& version, const std::string& target, const std::string& url,
                 const std::string& signature) {
  // The spaces around the notes are deliberate: tests expect the text to reach the page untrimmed.
  Json f = {{"version", version}, {"notes", "  Что нового  "}, {"pub_date", "2026-12-01T10:00:00Z"}};
  f["platforms"][target] = {{"url", url}, {"signature", signature}};
  return f.dump();
}

fw::UpdaterSettings settings_for(const std::string& base, const std::string& pubkey) {
  fw::UpdaterSettings s;
  // The updater fills in {{target}}, so the path the server sees shows which platform was asked
  // for.
  s.endpoints = {base + "/updates/latest-{{target}}.json"};
  s.pubkey = pubkey;
  // The version that the feeds in these tests are compared with: 2.7.0 is an update, 2.5.9 is not.
  s.current_version = "2.6.1";
  s.connect_timeout = std::chrono::milliseconds(2000);
  // Tests with a silent server wait this long, so it is kept at one second.
  s.idle_timeout = std::chrono::milliseconds(1000);
  return s;
}

// The rules of Semantic Versioning: numbers compare as numbers, so 2.10.0 is above 2.9.9 and
// beta.2 below beta.10; a pre-release is below its release; a numeric identifier is below a word,
// so alpha is above 1; build data is ignored. A leading v is accepted as an extra. Text that is no
// full version, such as 2.6 or 02.6.1, gives no order at all instead of a guess.
TEST(UpdaterVersions, ComparesByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"2.6.1", "2.6.1", 0},         {"v2.6.1", "2.6.1", 0},       {"2.6.2", "2.6.1", 1},
      {"2.10.0", "2.9.9", 1},        {"3.0.0", "2.99.99", 1},      {"2.6.0", "2.6.1", -1},
      {"2.6.1-beta.1", "2.6.1", -1}, {"2.6.1-beta.2", "2.6.1-beta.10", -1},
      {"2.6.1-alpha", "2.6.1-1", 1}, {"2.6.1+build5", "2.6.1", 0}, {"2.6", "2.6.1", std::nullopt},
      {"2.6.x", "2.6.1", std::nullopt}, {"02.6.1", "2.6.1", std::nullopt}, {"", "2.6.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdaterCheck, ReadsTheFeedOfThisTarget) {
  // This key signs nothing in the test, yet the check succeeds: signatures are judged when the
  // package is downloaded.
  Signer key;
  // The server's handler captures these two by reference and reads them per request, so one server
  // can answer all the cases.
  std::string served_version;
  std::string served_target = "linux-x86_64";
  FakeHttpServer server([&](const ReceivedRequest& r) -> Script {
    // Only the exact path is served, so an address with the wrong platform in it fails with 404.
    if (r.target != "/updates/latest-linux-x86_64.json") return vt_test::reply(404, "Not Found", "text/plain", "");
    return vt_test::reply(200, "OK", "application/json",
                          feed(served_version, served_target, "http://127.0.0.1/p.tar.gz", "c2ln"));
  });
  auto s = settings_for(server.base_url(), key.pubkey());

  struct Case {
    const char* version;
    const char* target;
    bool update;
    const char* error;  // part of the failure text
  } cases[] = {
      {"2.7.0", "linux-x86_64", true, nullptr},
      {"v2.6.2", "linux-x86_64", true, nullptr},
      {"2.6.1", "linux-x86_64", false, nullptr},
      {"v2.6.1", "linux-x86_64", false, nullptr},
      {"2.5.9", "linux-x86_64", false, nullptr},
      {"2.7.0", "darwin-aarch64", false, "нет сборки для платформы linux-x86_64"},
      {"два", "linux-x86_64", false, "неверный номер версии"},
  };
  // An equal or older version is a success without an update; a feed that lacks this platform or
  // has an unreadable version is a failure. Callers must keep the two apart, or a broken feed
  // would look like being up to date.
  for (const auto& c : cases) {
    served_version = c.version;
    served_target = c.target;
    auto found = fw::check_for_update(s);
    if (c.error) {
      ASSERT_FALSE(found) << c.version;
      EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    // Two layers: the result tells whether the check worked, and the optional inside it whether
    // there is something to install.
    EXPECT_EQ(found->has_value(), c.update) << c.version;
    if (c.update) {
      EXPECT_EQ((*found)->current_version, "2.6.1");
      EXPECT_EQ((*found)->body, "  Что нового  ");
      EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
      EXPECT_EQ((*found)->url, "http://127.0.0.1/p.tar.gz");
    }
  }
  // An explicit target replaces this platform's in the address.
  auto other = fw::check_for_update(s, {std::string("darwin-aarch64"), {}});
  // The server knows only the linux address, so the 404 shows that the given target went into the
  // request.
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("404"), std::string::npos) << other.error();
}

TEST(UpdaterCheck, NoContentMeansNoUpdate) {
  FakeHttpServer server([](const ReceivedRequest&) { return vt_test::reply(204, "No Content", "", ""); });
  // The key is empty here and in the next test: a check does not need one.
  auto found = fw::check_for_update(settings_for(server.base_url(), ""));
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
}

TEST(UpdaterCheck, FailsWhenTheServerIsUnreachableOrStalls) {
  // A refused connection has a message of its own, different from that of a server that accepts
  // and then stalls.
  auto unreachable = fw::check_for_update(settings_for("http://127.0.0.1:" + std::to_string(free_port()), ""));
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("не удалось связаться с сервером обновлений"), std::string::npos)
      << unreachable.error();

  // Accepts and then says nothing: the idle time-out ends the check.
  FakeHttpServer silent([](const ReceivedRequest&) { return Script{Step::hang()}; });
  auto stalled = fw::check_for_update(settings_for(silent.base_url(), ""));
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("не ответил вовремя"), std::string::npos) << stalled.error();

  // A head and then silence in the middle of the body.
  FakeHttpServer halfway([](const ReceivedRequest&) {
    return Script{Step::w(vt_test::head(200, "OK", {{"Content-Length", "100"}}) + "{\"version\":"), Step::hang()};
  });
  // 100 bytes were announced and 11 sent, so the reader is waiting for more. The time-out has to
  // cover the body as well as the wait for the head.
  auto cut = fw::check_for_update(settings_for(halfway.base_url(), ""));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("не ответил вовремя"), std::string::npos) << cut.error();
}

// The failure text tells the stages apart: a key id that does not match, a signature that does not
// fit the data, a changed trusted comment, and input that cannot be read. Both forms of signature
// are accepted, over a hash of the file and over the file itself.
TEST(UpdaterSignature, AcceptsOnlyTheBuiltInKeysUntouchedSignature) {
  Signer key, other;
  Signer same_id;  // another key that claims the built-in key's id
  // With the id copied the signature passes the comparison of ids and has to fail on the
  // cryptography. This shows that the id is only a hint about which key was used.
  std::memcpy(same_id.id, key.id, sizeof key.id);
  const std::string data = "package bytes";
  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string data;
    // Part of the failure text; null means that the signature must be accepted.
    const char* error;
  } cases[] = {
      {"prehashed", key.pubkey(), key.sign(data, true), data, nullptr},
      {"whole file", key.pubkey(), key.sign(data, false), data, nullptr},
      {"empty file", key.pubkey(), key.sign("", true), "", nullptr},
      {"tampered", key.pubkey(), key.sign(data, true), data + "!", "не совпадает с пакетом"},
      {"tampered whole", key.pubkey(), key.sign(data, false), "Package bytes", "не совпадает с пакетом"},
      {"another key", key.pubkey(), other.sign(data), data, "подписано другим ключом"},
      {"another key, same id", key.pubkey(), same_id.sign(data), data, "не совпадает с пакетом"},
      {"trusted comment changed", key.pubkey(), key.sign(data, true, "timestamp:2", "timestamp:1"), data,
       "доверенный комментарий"},
      {"not a signature", key.pubkey(), vantorel::base64_encode("hello"), data, "повреждена"},
      {"not Base64", key.pubkey(), "%%%", data, "повреждена"},
      {"no key in the build", "", key.sign(data), data, "не задан"},
      {"broken key", vantorel::base64_encode("untrusted comment: x\nAAAA\n"), key.sign(data), data, "повреждён"},
  };
  for (const auto& c : cases) {
    auto r = fw::verify_minisign(c.pubkey, c.signature, reinterpret_cast<const unsigned char*>(c.data.data()),
                                 c.data.size());
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

// Serves one package at /pkg.tar.gz.
struct PackageServer {
  // Read when a request comes in, so a test can set it after the server has started. It is
  // declared before the server so that it is destroyed after it, while the handler can no longer
  // run. The handler holds this object's address, so the object must stay where it is.
  std::string body;
  FakeHttpServer server{[this](const ReceivedRequest& r) -> Script {
    if (r.target != "/pkg.tar.gz") return vt_test::reply(404, "Not Found", "text/plain", "");
    // In three writes, so the progress comes in pieces.
    std::size_t third = body.size() / 3;
    // The last piece takes the remainder: a body of 10 bytes goes out as 3, 3 and 4.
    return {Step::w(vt_test::head(200, "OK", {{"Content-Length", std::to_string(body.size())}})),
            Step::w(body.substr(0, third)), Step::w(body.substr(third, third)), Step::w(body.substr(2 * third))};
  }};
  // The signature is the caller's, so a test can pair the served body with one that does not
  // belong to it.
  fw::UpdateInfo update(const std::string& signature, const std::string& path = "/pkg.tar.gz") const {
    fw::UpdateInfo u;
    u.current_version = "2.6.1";
    u.version = "2.7.0";
    u.url = server.base_url() + path;
    u.signature = signature;
    return u;
  }
};

TEST(UpdaterDownload, KeepsOnlyAVerifiedPackageAndReportsProgress) {
  Signer key, other;
  vt_test::ScratchDir tmp;
  PackageServer ps;
  ps.body = tarball({{"app/", "", Entry::dir}, {"app/vantorel", std::string(5000, 'x'), Entry::file, "", 0755}});
  // The download goes to the address in the update and not to the endpoints. The .invalid domain
  // is reserved and does not resolve, so using it by mistake would fail.
  auto s = settings_for("http://unused.invalid", key.pubkey());

  std::optional<std::uint64_t> started;
  std::uint64_t chunks = 0;
  int finished = 0;
  // Started gets the announced length, if there is one; progress gets the size of a piece and not
  // a running total, which is why it is added up here.
  fw::DownloadEvents ev{[&](auto n) { started = n; }, [&](auto n) { chunks += n; }, [&] { ++finished; }};
  auto good = fw::download_update(s, ps.update(key.sign(ps.body)), ev, tmp.path());
  ASSERT_TRUE(good) << good.error();
  // The announced length, the sum of the pieces and the size of the package must all agree with
  // the body that was served.
  EXPECT_EQ((*good)->size(), ps.body.size());
  EXPECT_EQ(started, ps.body.size());
  EXPECT_EQ(chunks, ps.body.size());
  EXPECT_EQ(finished, 1);
  // Nothing is left with a name in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  struct Case {
    const char* name;
    fw::UpdateInfo update;
    const char* error;
  } cases[] = {
      {"tampered package", ps.update(key.sign(ps.body + "x")), "обновление отклонено"},
      {"another key's signature", ps.update(other.sign(ps.body)), "подписано другим ключом"},
      {"missing package", ps.update(key.sign(ps.body), "/gone.tar.gz"), "404"},
      {"not http", [&] {
         auto u = ps.update(key.sign(ps.body));
         u.url = "file:///etc/passwd";
         return u;
       }(), "HTTP(S)"},
  };
  for (const auto& c : cases) {
    // Empty callbacks are allowed, so a caller that shows no progress passes {}.
    auto r = fw::download_update(s, c.update, {}, tmp.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
  // Refused downloads must not leave their bytes behind either.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(UpdaterDownload, EndsWhenThePackageStalls) {
  Signer key;
  vt_test::ScratchDir tmp;
  FakeHttpServer server([](const ReceivedRequest&) {
    // 10 of 1000 bytes arrive and then nothing, so the idle time-out has to end the download.
    return Script{Step::w(vt_test::head(200, "OK", {{"Content-Length", "1000"}}) + std::string(10, 'x')),
                  Step::hang()};
  });
  fw::UpdateInfo u;
  u.url = server.base_url() + "/pkg.tar.gz";
  // The signature does not matter here, since the transfer ends before it would be checked.
  u.signature = key.sign("x");
  auto r = fw::download_update(settings_for(server.base_url(), key.pubkey()), u, {}, tmp.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("не ответил вовремя"), std::string::npos) << r.error();
}

// A scratch installation: <root>/vantorel with the running version's files.
struct Installation {
  // Must be declared before dir, whose initial value is built from it.
  vt_test::ScratchDir root;
  fs::path dir = root.path() / "vantorel";
  Installation() {
    write_file(dir / "vantorel", "old program");
    // The new packages do not contain this file, so it shows whether the folder is replaced as a
    // whole or merely written over.
    write_file(dir / "share" / "old.txt", "old data");
  }
  fw::UpdaterSettings settings(const std::string& pubkey) const {
    auto s = settings_for("http://unused.invalid", pubkey);
    s.install_dir = dir;
    // The updater looks for this name in the unpacked package and refuses one without it.
    s.executable = "vantorel";
    return s;
  }
  // The folder holds exactly the installation: no staging or old copies beside it.
  std::vector<std::string> beside() const {
    // A finished or refused install must leave exactly one name here, since staging and backup
    // folders would be its neighbours.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Gets a package the way the updater does, by download and signature check. The server is gone
// when this returns, so the package cannot depend on it.
std::shared_ptr<fw::Package> verified(const Signer& key, const std::string& body, const fs::path& tmp) {
  PackageServer ps;
  ps.body = body;
  auto s = settings_for("http://unused.invalid", key.pubkey());
  auto r = fw::download_update(s, ps.update(key.sign(body)), {}, tmp);
  // An ASSERT needs a function that returns void, so a failure is recorded here and null returned;
  // callers assert on the pointer before they use it.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : nullptr;
}

TEST(UpdaterInstall, SwapsInTheNewFolder) {
  Signer key;
  Installation inst;
  vt_test::ScratchDir tmp;
  // The archive has a single top folder named after the version; its contents, not the folder
  // itself, become the installation.
  auto pkg = verified(key,
                      tarball({{"vantorel-2.7.0/", "", Entry::dir},
                               {"vantorel-2.7.0/vantorel", "new program", Entry::file, "", 0755},
                               {"vantorel-2.7.0/lib/libx.so", "lib", Entry::file}}),
                      tmp.path());
  ASSERT_TRUE(pkg);
  auto done = fw::install_update(inst.settings(key.pubkey()), *pkg);
  ASSERT_TRUE(done) << done.error();
  // The whole tree is compared: share/old.txt must be gone, and vantorel-2.7.0 must not appear as
  // a level of its own.
  EXPECT_EQ(tree(inst.dir), (std::map<std::string, std::string>{
                                {"vantorel", "new program"}, {"lib", "<dir>"}, {"lib/libx.so", "lib"}}));
  // The execute bit comes from the archive: the program was packed with 0755 and must be able to
  // start, while the library did not ask for the bit and must not get it.
  EXPECT_NE(fs::status(inst.dir / "vantorel").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(inst.dir / "lib/libx.so").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(inst.beside(), std::vector<std::string>{"vantorel"});
}

// All of these packages carry a valid signature, so it is the unpacking that has to refuse them. A
// signature says who made a package and not that its paths, links or sizes are acceptable.
TEST(UpdaterInstall, RefusedPackagesLeaveTheInstallationAsItWas) {
  Signer key;
  vt_test::ScratchDir tmp;
  // "new" and the first big file make 3 + 4096 = 4099 bytes, under the cap of 6000; the second one
  // makes 8195. So the refusal comes after files have been written, and they have to be cleaned
  // up.
  std::string big(4096, 'b');
  struct Case {
    const char* name;
    std::string body;
    std::function<void(fw::UpdaterSettings&)> adjust;
    const char* error;
  } cases[] = {
      {"dot-dot path", tarball({{"v/vantorel", "new"}, {"v/../../escaped", "x"}}), {}, "небезопасный путь"},
      {"absolute path", tarball({{"v/vantorel", "new"}, {"/tmp/escaped", "x"}}), {}, "небезопасный путь"},
      {"link out of the tree", tarball({{"v/vantorel", "new"}, {"v/etc", "", Entry::symlink, "/etc"}}), {},
       "ссылку"},
      {"link up and out", tarball({{"v/vantorel", "new"}, {"v/up", "", Entry::symlink, "../../.."}}), {}, "ссылку"},
      {"hard link", tarball({{"v/vantorel", "new"}, {"v/h", "", Entry::hardlink, "/etc/passwd"}}), {}, "ссылку"},
      // Fails half way: the first files are already written when the cap is passed.
      {"too large half way", tarball({{"v/vantorel", "new"}, {"v/a", big}, {"v/b", big}}),
       [](fw::UpdaterSettings& s) { s.unpacked_cap = 6000; }, "превысили допустимый размер"},
      {"cut off half way", [&] {
         // The first half of a good archive: the beginning unpacks, and the damage shows only
         // further on.
         std::string t = tarball({{"v/vantorel", "new"}, {"v/a", std::string(200000, 'a')}});
         return t.substr(0, t.size() / 2);
       }(), {}, "не удалось распаковать"},
      {"too many entries", tarball({{"v/vantorel", "new"}, {"v/a", "a"}, {"v/b", "b"}}),
       [](fw::UpdaterSettings& s) { s.max_entries = 2; }, "больше 2 файлов"},
      {"no program", tarball({{"v/other", "x"}}), {}, "нет программы"},
      {"not a tarball", "plain text, signed", {}, "не удалось распаковать"},
  };
  for (const auto& c : cases) {
    Installation inst;
    // Taken before the attempt and compared afterwards, so a changed, missing or added file is
    // noticed wherever it is.
    const auto before = tree(inst.dir);
    auto pkg = verified(key, c.body, tmp.path());
    // Stops here if the download failed, as the case would otherwise pass or fail for the wrong
    // reason.
    ASSERT_TRUE(pkg) << c.name;
    auto s = inst.settings(key.pubkey());
    // Most cases leave this empty, and calling an empty std::function throws.
    if (c.adjust) c.adjust(s);
    auto done = fw::install_update(s, *pkg);
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    // The old version has to stay complete, since the user goes on running it after a refusal.
    EXPECT_EQ(tree(inst.dir), before) << c.name;
    EXPECT_EQ(inst.beside(), std::vector<std::string>{"vantorel"}) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escaped")) << c.name;
  }
}

// The installer has to write beside the installation and not just inside it, so the parent
// folder's permissions decide.
TEST(UpdaterInstall, SaysSoWhenTheFolderIsNotWritable) {
  Signer key;
  Installation inst;
  vt_test::ScratchDir tmp;
  auto pkg = verified(key, tarball({{"v/vantorel", "new"}}), tmp.path());
  ASSERT_TRUE(pkg);
  auto s = inst.settings(key.pubkey());
  // Permission bits do not stop root, and tests in containers often run as root, so that case
  // needs a different folder.
  const bool root = ::geteuid() == 0;
  // Root may write into any folder of a normal file system, but sysfs refuses new folders to everyone.
  if (root) s.install_dir = "/sys/vantorel-update-test";
  else fs::permissions(inst.root.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto done = fw::install_update(s, *pkg);
  // Restored before the assertions, which may leave the function early, so that the scratch folder
  // can still be removed.
  if (!root) fs::permissions(inst.root.path(), fs::perms::owner_all);
  ASSERT_FALSE(done);
  // The message names the parent folder, because that is where the rights are missing.
  EXPECT_NE(done.error().find("нет прав на запись в папку «" + s.install_dir.parent_path().string() + "»"),
            std::string::npos)
      << done.error();
  EXPECT_EQ(read_file(inst.dir / "vantorel"), "old program");
  EXPECT_FALSE(fs::exists(s.install_dir));
}

// The four commands as the page calls them, on the in-memory backend.
TEST(UpdaterPlugin, ChecksDownloadsWithProgressAndInstalls) {
  Signer key;
  Installation inst;
  PackageServer ps;
  ps.body = tarball({{"v/vantorel", "new program", Entry::file, "", 0755}});
  // Answers any path. The feed is made per request and signs the body as it is then, so feed and
  // package agree.
  FakeHttpServer feed_server([&](const ReceivedRequest&) {
    return vt_test::reply(200, "OK", "application/json",
                          feed("2.7.0", "linux-x86_64", ps.server.base_url() + "/pkg.tar.gz", key.sign(ps.body)));
  });
  auto settings = inst.settings(key.pubkey());
  // Replaces the endpoint from the helper, which points to a host that does not exist.
  settings.endpoints = {feed_server.base_url() + "/latest-{{target}}.json"};
  // The builder function puts a plugin with the test's settings into the application; the
  // endpoint, key and folder could not be set through the commands.
  vt_test::HeadlessApp app(vt_test::shipped([&](std::unique_ptr<fw::Backend> backend) {
    fw::AppBuilder b;
    b.backend(std::move(backend)).plugin(fw::updater_plugin(settings));
    return b.build(vantorel::build_app_context());
  }));

  // No download has taken place, so there are no bytes to install. The refusal comes back as an
  // error value that the page can show.
  auto early = app.call("plugin:updater|install", {{"updateRid", 1}});
  ASSERT_FALSE(early.ok);
  EXPECT_EQ(early.value, "Update.install called before Update.download");

  auto checked = app.call("plugin:updater|check");
  ASSERT_TRUE(checked.ok) << checked.value;
  EXPECT_EQ(checked.value["version"], "2.7.0");
  EXPECT_EQ(checked.value["currentVersion"], "2.6.1");
  EXPECT_EQ(checked.value["body"], "  Что нового  ");
  // The raw feed goes to the page along with the parsed fields, so it can read entries that the
  // updater does not interpret.
  EXPECT_EQ(checked.value["rawJson"]["platforms"]["linux-x86_64"]["url"], ps.server.base_url() + "/pkg.tar.gz");

  // rid refers to the update found by the check, which stays on the application's side. Progress
  // goes to channel 7, which the test picked and reads below.
  auto bytes = app.call("plugin:updater|download", {{"rid", checked.value["rid"]}, {"onEvent", {{"__channel", 7u}}}});
  ASSERT_TRUE(bytes.ok) << bytes.value;
  std::vector<std::string> kinds;
  std::uint64_t sum = 0;
  for (const auto& m : app.channel(7)) {
    kinds.push_back(m["event"].get<std::string>());
    if (kinds.back() == "Started") {
      EXPECT_EQ(m["data"]["contentLength"], ps.body.size());
    }
    // The pieces have to add up to the length announced in the Started event. How many there are
    // depends on the network, so only a minimum is asserted: one start, at least one piece, one
    // finish.
    if (kinds.back() == "Progress") sum += m["data"]["chunkLength"].get<std::uint64_t>();
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(sum, ps.body.size());
  // Downloading alone must not touch the installation; the user decides about the install
  // separately.
  EXPECT_EQ(read_file(inst.dir / "vantorel"), "old program");

  // The answer to the download is an id too, not the bytes: the package stays with the
  // application, and the page hands back both ids.
  auto installed =
      app.call("plugin:updater|install", {{"updateRid", checked.value["rid"]}, {"bytesRid", bytes.value}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(read_file(inst.dir / "vantorel"), "new program");
}

TEST(UpdaterPlugin, ATamperedPackageIsRefusedAndNothingInstalled) {
  Signer key;
  Installation inst;
  PackageServer ps;
  ps.body = tarball({{"v/vantorel", "new program"}});
  // The feed signs different bytes from those the package server sends, so the check passes and
  // the fault shows only after the download.
  FakeHttpServer feed_server([&](const ReceivedRequest&) {
    return vt_test::reply(200, "OK", "application/json",
                          feed("2.7.0", "linux-x86_64", ps.server.base_url() + "/pkg.tar.gz",
                               key.sign(ps.body + "tampered")));
  });
  auto settings = inst.settings(key.pubkey());
  settings.endpoints = {feed_server.base_url() + "/latest-{{target}}.json"};
  vt_test::HeadlessApp app(vt_test::shipped([&](std::unique_ptr<fw::Backend> backend) {
    fw::AppBuilder b;
    b.backend(std::move(backend)).plugin(fw::updater_plugin(settings));
    return b.build(vantorel::build_app_context());
  }));
  auto checked = app.call("plugin:updater|check");
  ASSERT_TRUE(checked.ok) << checked.value;
  // One command does both steps here, so the refusal must stop it between them. No onEvent is
  // passed; progress is optional.
  auto both = app.call("plugin:updater|download_and_install", {{"rid", checked.value["rid"]}});
  ASSERT_FALSE(both.ok);
  EXPECT_NE(both.value.get<std::string>().find("обновление отклонено"), std::string::npos) << both.value;
  EXPECT_EQ(read_file(inst.dir / "vantorel"), "old program");
}

}  // namespace

namespace {

// The application itself answers the four commands from the main window.
TEST(UpdaterPlugin, IsPartOfTheApplication) {
  // Without a builder function this is the application as it is normally put together, so the test
  // fails if the plugin is dropped from it.
  vt_test::HeadlessApp app(vt_test::shipped());
  // Neither id was ever handed out. The answer must be the same as for a call without bytesRid,
  // not a crash or a different error.
  auto early = app.call("plugin:updater|install", {{"updateRid", 1u}, {"bytesRid", 2u}});
  ASSERT_FALSE(early.ok);
  EXPECT_EQ(early.value, "Update.install called before Update.download");
  auto unknown = app.call("plugin:updater|download", {{"rid", 5u}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "The resource id 5 is invalid.");
  // The third argument is the calling window. The overlay has no permission for updates, so the
  // command is turned away by the access rules.
  auto refused = app.call("plugin:updater|check", Json::object(), "overlay");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command plugin:updater|check not allowed by ACL");
}

}  // namespace
