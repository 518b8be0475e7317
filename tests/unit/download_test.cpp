/*
 * Tests the model catalog, the capped HTTP download, the unpacking of tar.bz2 archives and the
 * install functions built from them. A local ModelServer plays the release host, and a Python
 * script produces the archives, including malformed ones. Most checks come in pairs around a
 * limit: the exact value passes and one more fails. After a failure the tests also look at the
 * disk, since a failed step must leave no part file or half-unpacked model behind. The install
 * tests add the progress events a window would receive and their order.
 */
#include "commands/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "../support/speech_support.h"

using namespace vantorel;
using namespace speech_test;
using namespace std::chrono_literals;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// can be read or served right away.
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file exists.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed seed gives the same bytes on each run, and random data hardly compresses, so an
// archive holding it stays about as large as the data.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

struct Archives {
  ScratchDir dir;
  Archives() {
    // A constructor cannot use ASSERT_EQ, which returns from the function it stands in. A failing
    // script is therefore recorded here, and the tests that need its archives fail afterwards.
    EXPECT_EQ(run_command({kPython, fixture("make_archives.py"), dir.path().string()}), 0);
  }
  fs::path operator()(const std::string& name) const { return dir.path() / (name + ".tar.bz2"); }
};

// The function-local static runs the script once, on first use, and tests in the same process
// share the result. It is handed out as const because a changed archive would affect later tests.
const Archives& archives() {
  static Archives a;
  return a;
}

}  // namespace

// ------------------------------------------------------------------ catalog

TEST(ModelCatalog, RowsAndCapsFollowTheSizes) {
  const auto& rows = model_catalog();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "giga-am-v3-russian");
  EXPECT_TRUE(rows[0].recommended);
  EXPECT_EQ(rows[1].id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_FALSE(rows[1].recommended);
  // Pointer equality shows that the lookup returns the catalog row itself and not a copy. The next
  // two lines show that neither case nor a trailing space is forgiven.
  EXPECT_EQ(catalog_entry("giga-am-v3-russian"), &rows[0]);
  EXPECT_EQ(catalog_entry("Giga-am-v3-russian"), nullptr);
  EXPECT_EQ(catalog_entry("giga-am-v3-russian "), nullptr);
  // The caps the size messages show.
  EXPECT_EQ(mib_text((rows[0].size_mb + 64ULL) * kMiB), "223");
  // Worked through for the first row: its size is 159, so 159 + 64 = 223 and 2 * 159 + 128 = 446.
  // The second row has 465, giving 529 and 1058. A changed catalog size moves both figures of its
  // row.
  EXPECT_EQ(mib_text((rows[1].size_mb + 64ULL) * kMiB), "529");
  EXPECT_EQ(mib_text(rows[0].size_mb * 2ULL * kMiB + 128 * kMiB), "446");
  EXPECT_EQ(mib_text(rows[1].size_mb * 2ULL * kMiB + 128 * kMiB), "1058");
}

TEST(ModelCatalog, ScanFindsFilesByNameRules) {
  ScratchDir t;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string want;  // "enc dec joiner tokens" file names, or the error's start
  };
  // Names match by substring and without regard to case, and an int8 file beats the plain one. The
  // joiner is optional and shows as "-", while encoder, decoder and tokens are required.
  const Case cases[] = {
      {"transducer", {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"},
       "encoder.onnx decoder.onnx joiner.onnx tokens.txt"},
      {"int8 wins", {"encoder.onnx", "encoder.int8.onnx", "decoder.onnx", "tokens.txt"},
       "encoder.int8.onnx decoder.onnx - tokens.txt"},
      {"upper case", {"Encoder.ONNX", "my-Decoder.onnx", "my-tokens.TXT"}, "Encoder.ONNX my-Decoder.onnx - my-tokens.TXT"},
      {"no encoder", {"decoder.onnx", "tokens.txt"}, "нет *encoder*.onnx"},
      {"no decoder", {"encoder.onnx", "tokens.txt"}, "нет *decoder*.onnx"},
      {"no tokens", {"encoder.onnx", "decoder.onnx", "vocab.txt"}, "нет tokens.txt"},
      {"not onnx", {"encoder.bin", "decoder.onnx", "tokens.txt"}, "нет *encoder*.onnx"},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so files from an earlier case cannot satisfy a later
    // scan.
    fs::path dir = t.path() / c.name;
    fs::create_directories(dir);
    for (const auto& f : c.files) write_bytes(dir / f, "x");
    auto r = scan_model_dir(dir);
    std::string got;
    if (r) {
      got = r->encoder.filename().string() + " " + r->decoder.filename().string() + " " +
            (r->joiner ? r->joiner->filename().string() : "-") + " " + r->tokens.filename().string();
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_EQ(r.error(), "в " + dir.string() + " " + c.want) << c.name;
    }
  }
  // A folder that does not exist has its own message, distinct from a folder that merely lacks a
  // file.
  auto missing = scan_model_dir(t.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "папка модели не найдена: " + (t.path() / "absent").string());
}

// ------------------------------------------------------------------ download_file

TEST(DownloadFile, CapsLengthsStatusAndRedirects) {
  ScratchDir t;
  ModelServer server(t.path());
  const std::uint64_t cap = kMiB;
  struct Case {
    std::string path;
    std::string want;  // "ok N" or the start of the error
    bool part_left_dir;  // the part's folder was created
  };
  // A declared length over the cap is refused before anything is created on disk. Without a
  // declared length the excess shows up only while data arrives, so the folder exists by then but
  // the part file is removed. Ten redirects are followed and the eleventh is an error. An empty
  // file counts as a successful download of 0 bytes.
  const Case cases[] = {
      {"/zeros/1048576", "ok 1048576", true},
      {"/zeros/1048577", "сервер объявил файл размером больше допустимого (1 МБ)", false},
      {"/zeros-nolength/1048576", "ok 1048576", true},
      {"/zeros-nolength/1048577", "загрузка превысила допустимый размер (1 МБ)", true},
      {"/declare/1000/400", "файл скачан не полностью: получено 400 из 1000 байт", true},
      {"/status/404", "сервер моделей ответил 404 Not Found", false},
      {"/status/503", "сервер моделей ответил 503 Service Unavailable", false},
      {"/redirect/10/zeros/10", "ok 10", true},
      {"/redirect/11/zeros/10", "не удалось скачать файл: ", false},
      {"/zeros/0", "ok 0", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The folder is new for each case; with a shared one, the check on whether the download
    // created it would see the leftovers of earlier cases.
    fs::path part = t.path() / ("case" + std::to_string(n++)) / "model.part";
    auto r = download_file(server.url(c.path), part, cap, kMiB, {});
    if (starts_with(c.want, "ok ")) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(std::to_string(*r), c.want.substr(3)) << c.path;
      EXPECT_EQ(fs::file_size(part), *r) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      // Only the start is compared, because the rest of a connection error comes from lower layers
      // and may differ.
      EXPECT_TRUE(starts_with(r.error(), c.want)) << c.path << ": " << r.error();
      EXPECT_FALSE(fs::exists(part)) << c.path;
      EXPECT_EQ(fs::exists(part.parent_path()), c.part_left_dir) << c.path;
    }
  }
}

// The old part is longer than the new file on purpose: 5000 bytes against 10. Appending, resuming
// or overwriting without truncation would each leave some of the old letters behind.
TEST(DownloadFile, ReplacesAnOldPartFile) {
  ScratchDir t;
  ModelServer server(t.path());
  fs::path part = t.path() / "m.part";
  write_bytes(part, std::string(5000, 'o'));
  auto r = download_file(server.url("/zeros/10"), part, kMiB, kMiB, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(part), std::string(10, '\0'));
}

TEST(DownloadFile, ReportsEveryStepWithTheDeclaredTotal) {
  ScratchDir t;
  ModelServer server(t.path());
  for (bool declared : {true, false}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // The size is 5.5 MiB and the step 1 MiB, so five reports fit and the last half MiB brings
    // none. A caller therefore cannot take the last report as the end of the download; the return
    // value tells that.
    const std::uint64_t size = 5 * kMiB + kMiB / 2;
    std::string path = (declared ? "/zeros/" : "/zeros-nolength/") + std::to_string(size);
    auto r = download_file(server.url(path), t.path() / "p.part", 16 * kMiB, kMiB,
                           [&](std::uint64_t got, std::uint64_t total) { reports.emplace_back(got, total); });
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(reports.size(), 5u) << path;
    // Starting from 0 holds the first report to the same minimum step as the later ones. A total
    // of 0 stands for a length the server did not declare.
    std::uint64_t last = 0;
    for (auto [got, total] : reports) {
      EXPECT_GE(got - last, kMiB);
      EXPECT_LE(got, size);
      EXPECT_EQ(total, declared ? size : 0);
      last = got;
    }
  }
}

TEST(DownloadFile, IdleConnectionTimesOutAndRemovesThePart) {
  ScratchDir t;
  ModelServer server(t.path());
  DownloadLimits quick;
  // One second is well below the 6 in both server paths, so the client has to give up first and
  // the test stays short.
  quick.read_timeout = 1s;
  fs::path part = t.path() / "stall.part";
  auto r = download_file(server.url("/stall/100/6"), part, kMiB, kMiB, {}, quick);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "обрыв загрузки: ")) << r.error();
  EXPECT_FALSE(fs::exists(part));

  // Here the error is the general one for a failed request, while the stalled transfer above is
  // reported as a broken download. Both must leave no part file.
  auto silent = download_file(server.url("/hang/6"), part, kMiB, kMiB, {}, quick);
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(starts_with(silent.error(), "не удалось скачать файл: ")) << silent.error();
  EXPECT_FALSE(fs::exists(part));
}

// The part's folder does not exist beforehand, so its absence afterwards shows that directories
// are not created until the server has answered.
TEST(DownloadFile, NoServerLeavesTheFileSystemAlone) {
  ScratchDir t;
  fs::path part = t.path() / "sub" / "x.part";
  auto r = download_file("http://127.0.0.1:1/x", part, kMiB, kMiB, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "не удалось скачать файл: ")) << r.error();
  EXPECT_FALSE(fs::exists(part.parent_path()));
}

TEST(DownloadFile, SecureStartNeverRedirectsToPlainHttp) {
  ScratchDir t;
  std::string cert = (t.path() / "cert.pem").string(), key = (t.path() / "key.pem").string();
  // The certificate is self-signed and later passed as ca_file, which makes it its own authority.
  // The address goes into subjectAltName because a host given as an IP address is matched against
  // that field.
  ASSERT_EQ(run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}),
            0);
  ModelServer plain(t.path());
  ModelServer secure(t.path(), cert, key);
  DownloadLimits limits;
  limits.ca_file = cert;
  fs::path part = t.path() / "tls.part";

  // Two redirects that stay on https must work first. Otherwise the refusal below could just as
  // well come from the certificate or from redirects in general.
  auto direct = download_file(secure.url("/redirect/2/zeros/10", "https"), part, kMiB, kMiB, {}, limits);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(*direct, 10u);
  // The part file of the successful download has to go, or the later check that none exists would
  // fail for the wrong reason.
  fs::remove(part);

  std::string to_plain = plain.url("/zeros/10");
  std::string encoded;
  for (char ch : to_plain) encoded += (ch == ':' ? "%3A" : ch == '/' ? "%2F" : std::string(1, ch));
  auto down = download_file(secure.url("/to/" + encoded, "https"), part, kMiB, kMiB, {}, limits);
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(starts_with(down.error(), "не удалось скачать файл: ")) << down.error();
  EXPECT_FALSE(fs::exists(part));

  // A plain start may still move up to a secure address.
  std::string to_secure = secure.url("/zeros/10", "https");
  encoded.clear();
  for (char ch : to_secure) encoded += (ch == ':' ? "%3A" : ch == '/' ? "%2F" : std::string(1, ch));
  // The limits are passed again because the redirect target presents the same self-signed
  // certificate, which needs ca_file to be accepted.
  auto up = download_file(plain.url("/to/" + encoded), part, kMiB, kMiB, {}, limits);
  EXPECT_TRUE(up.ok()) << up.error();
}

// ------------------------------------------------------------------ unpacking

TEST(ExtractTarBz2, RefusesEveryUnsafeEntryBeforeWritingIt) {
  struct Case {
    const char* archive;
    std::uint64_t cap;
    std::string want;  // "" for success, else the error text
  };
  // Links are refused by kind and not by target, so even the hard link from the case
  // "hardlink-inside" fails. The size cap counts the sum over the entries, not each file alone.
  // The entry count is inclusive: 20000 pass and 20001 fail.
  const Case cases[] = {
      {"dotdot", kMiB, "архив содержит небезопасный путь: model/../../etc/x"},
      {"absolute", kMiB, "архив содержит небезопасный путь: /etc/x"},
      {"symlink", kMiB, "архив содержит неподдерживаемую ссылку или спецфайл: model/deep/link"},
      {"hardlink", kMiB, "архив содержит неподдерживаемую ссылку или спецфайл: model/hl"},
      {"hardlink-inside", kMiB, "архив содержит неподдерживаемую ссылку или спецфайл: model/hl"},
      {"chardev", kMiB, "архив содержит неподдерживаемую ссылку или спецфайл: model/dev"},
      {"fifo", kMiB, "архив содержит неподдерживаемую ссылку или спецфайл: model/pipe"},
      {"bomb", kMiB, "распакованные файлы превысили допустимый размер (1 МБ)"},
      // The bomb's two entries hold 2 MiB + 1 byte: a cap of exactly that passes, one byte less does not.
      {"bomb", 2 * kMiB + 1, ""},
      {"bomb", 2 * kMiB, "распакованные файлы превысили допустимый размер (2 МБ)"},
      {"bomb-sum", kMiB, "распакованные файлы превысили допустимый размер (1 МБ)"},
      {"entries-20001", kMiB, "архив содержит больше 20000 файлов"},
      {"entries-20000", kMiB, ""},
  };
  for (const auto& c : cases) {
    ScratchDir out;
    // The target lies one level below the scratch folder, so that a path climbing out of it, such
    // as work/model/../../etc/x, would show up as an etc folder beside it, where the test can
    // look.
    fs::path dest = out.path() / "work";
    auto r = extract_tar_bz2(archives()(c.archive), dest, c.cap);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.archive << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.archive;
    EXPECT_EQ(r.error(), c.want) << c.archive;
    // Nothing of the refused entry exists, and nothing left the folder.
    for (const char* name : {"zeros.bin", "deep", "hl", "dev", "pipe", "two.bin"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest / name))) << c.archive << " " << name;
    EXPECT_FALSE(fs::exists(out.path() / "etc"));
  }
}

// The leading folder of the archive is dropped, so files land directly in the target with their
// deeper folders kept, as sub/b.txt shows. Neither a model folder nor the README may appear there.
TEST(ExtractTarBz2, UnpacksBelowTheTopFolder) {
  ScratchDir out;
  fs::path dest = out.path() / "work";
  auto r = extract_tar_bz2(archives()("layout"), dest, kMiB);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(dest / "a.onnx"), "a");
  EXPECT_EQ(read_bytes(dest / "sub" / "b.txt"), "bb");
  EXPECT_EQ(read_bytes(dest / "c.txt"), "ccc");
  EXPECT_FALSE(fs::exists(dest / "README"));
  EXPECT_FALSE(fs::exists(dest / "model"));
}

TEST(ExtractTarBz2, ReaderAndSystemFailures) {
  ScratchDir out;
  auto not_bz2 = extract_tar_bz2(archives()("not-bzip2"), out.path() / "w", kMiB);
  ASSERT_FALSE(not_bz2.ok());
  // The text for damaged data comes from the archive reader, so the test asks only that there is
  // one.
  EXPECT_FALSE(not_bz2.error().empty());
  auto missing = extract_tar_bz2(out.path() / "absent.tar.bz2", out.path() / "w2", kMiB);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The archive must be opened before the target folder is made, or a missing archive would leave
  // an empty folder behind.
  EXPECT_FALSE(fs::exists(out.path() / "w2"));
}

// ------------------------------------------------------------------ the three commands

namespace {

// Member order matters: members are initialised in the order of declaration, the server needs the
// root path, and the sources need the server's address.
struct ServedModels {
  ScratchDir root;
  ModelServer server{root.path()};
  ModelSources sources{server.base(), server.base()};
  // The catalog paths start with a slash. It has to be dropped, since joining an absolute path
  // with operator/ would discard the root and point at the real file system.
  fs::path release(const std::string& path) { return root.path() / path.substr(1); }
};

// A transducer-layout folder with some incompressible padding, packed as a
// release archive under the catalog path of `id`.
void serve_speech_archive(ServedModels& s, const std::string& id, const std::string& archive_name = "") {
  ScratchDir model;
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    write_bytes(model.path() / f, f);
  // The padding keeps the packed archive above 4 MiB. With a report every 2 MiB this yields at
  // least two download events, which the install test counts on.
  write_bytes(model.path() / "padding.bin", random_bytes(5 * kMiB));
  ScratchDir packed;
  // A failing ASSERT leaves only this helper, not the calling test, which then goes on without a
  // served archive.
  ASSERT_EQ(run_command({kPython, fixture("make_archives.py"), packed.path().string(), model.path().string()}), 0);
  // The id must be in the catalog, because the lookup result is used unchecked.
  fs::path target = s.release(catalog_entry(id)->path);
  fs::create_directories(target.parent_path());
  // An empty name serves the model just packed; any other name replaces it with one of the
  // script's prepared archives.
  fs::copy_file(archive_name.empty() ? packed.path() / "model.tar.bz2" : archives()(archive_name), target,
                fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(SpeechModelDownload, InstallsWithEventsInOrder) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  ServedModels served;
  serve_speech_archive(served, "giga-am-v3-russian");
  fs::path root = *models_root(app.app());
  fs::create_directories(root / "giga-am-v3-russian.extracting");  // stale, from a killed run
  write_bytes(root / "giga-am-v3-russian.extracting" / "old.txt", "old");

  auto r = install_speech_model(app.app(), "giga-am-v3-russian", served.sources);
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = app.events("local-stt:progress");
  // Four is the minimum: two download reports, then "extract" and "ready".
  ASSERT_GE(events.size(), 4u);
  std::uint64_t size = fs::file_size(served.release(catalog_entry("giga-am-v3-russian")->path));
  // The condition is written as i + 2 < size so that it stops before the last two events, which
  // are checked separately below.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    // The received figure is copied from the event itself, since it depends on how the data was
    // split on the way. The lower bound after it does the real check: at least 2 MiB in the first
    // event, 4 MiB in the second.
    EXPECT_EQ(dump(events[i]), dump(Json{{"id", "giga-am-v3-russian"},
                                         {"phase", "download"},
                                         {"received", events[i]["received"]},
                                         {"total", size},
                                         {"message", nullptr}}));
    EXPECT_GE(events[i]["received"].get<std::uint64_t>(), 2 * kMiB * (i + 1));
  }
  EXPECT_EQ(dump(events[events.size() - 2]),
            dump(Json{{"id", "giga-am-v3-russian"}, {"phase", "extract"}, {"received", size}, {"total", size}, {"message", nullptr}}));
  EXPECT_EQ(dump(events.back()),
            dump(Json{{"id", "giga-am-v3-russian"}, {"phase", "ready"}, {"received", size}, {"total", size}, {"message", nullptr}}));
  EXPECT_TRUE(scan_model_dir(root / "giga-am-v3-russian").ok());
  EXPECT_FALSE(fs::exists(root / "giga-am-v3-russian.extracting"));
  EXPECT_FALSE(fs::exists(root / "giga-am-v3-russian.tar.bz2.part"));

  // Installed: one "ready" with zeros, nothing fetched.
  app.clear_log();
  // The address has no server behind it, so success is possible only if the installed model is
  // recognised without a request.
  ASSERT_TRUE(install_speech_model(app.app(), "giga-am-v3-russian", ModelSources{"http://127.0.0.1:1", ""}).ok());
  auto again = app.events("local-stt:progress");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(dump(again[0]),
            dump(Json{{"id", "giga-am-v3-russian"}, {"phase", "ready"}, {"received", 0}, {"total", 0}, {"message", nullptr}}));
}

TEST(SpeechModelDownload, FailuresSendOneErrorEventAndCleanUp) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  ServedModels served;
  fs::path root = *models_root(app.app());
  struct Case {
    const char* archive;  // served under the catalog path; "" for none (404)
    std::string want;
  };
  // Each case fails at a different stage: during unpacking, after unpacking when the model scan
  // finds nothing, and on the first request.
  const Case cases[] = {
      {"symlink", "архив содержит неподдерживаемую ссылку или спецфайл: model/deep/link"},
      {"no-model", "архив распакован, но файлы модели не найдены — попробуйте скачать заново"},
      {"", "сервер моделей ответил 404 Not Found"},
  };
  for (const auto& c : cases) {
    fs::path served_path = served.release(catalog_entry("parakeet-tdt-0.6b-v3-int8")->path);
    // The error_code overload does not throw. Removing the file first keeps the archive of one
    // case from being served in the next, which matters for the 404 case.
    std::error_code ec;
    fs::remove(served_path, ec);
    if (*c.archive) serve_speech_archive(served, "parakeet-tdt-0.6b-v3-int8", c.archive);
    app.clear_log();
    auto r = install_speech_model(app.app(), "parakeet-tdt-0.6b-v3-int8", served.sources);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    auto events = app.events("local-stt:progress");
    ASSERT_FALSE(events.empty());
    // The error event carries zeros in both counters, even if the download had finished before the
    // failure.
    EXPECT_EQ(dump(events.back()), dump(Json{{"id", "parakeet-tdt-0.6b-v3-int8"},
                                             {"phase", "error"},
                                             {"received", 0},
                                             {"total", 0},
                                             {"message", c.want}}));
    for (const char* left : {"parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int8.extracting",
                             "parakeet-tdt-0.6b-v3-int8.tar.bz2.part"})
      EXPECT_FALSE(fs::exists(root / left)) << c.archive << " " << left;
  }

  app.clear_log();
  // An id outside the catalog is refused before the first event, so a listener hears nothing and
  // the caller gets the error alone.
  auto unknown = install_speech_model(app.app(), "whisper", served.sources);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "неизвестная модель «whisper»");
  EXPECT_TRUE(app.events("local-stt:progress").empty());
}

TEST(SpeechModelDownload, ReleaseCapLeavesRoomAboveTheCatalogSize) {
  // A release may outgrow the catalog's figure by 64 MiB: the server declaring
  // exactly that much is not refused for its size (the body then falls short),
  // one byte more is.
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  ServedModels served;
  struct Case {
    const char* id;
    std::uint64_t declared;
    std::string want;
  };
  const std::string too_big = "сервер объявил файл размером больше допустимого ";
  const Case cases[] = {
      {"giga-am-v3-russian", 223 * kMiB, ""},
      {"giga-am-v3-russian", 223 * kMiB + 1, too_big + "(223 МБ)"},
      {"parakeet-tdt-0.6b-v3-int8", 529 * kMiB, ""},
      {"parakeet-tdt-0.6b-v3-int8", 529 * kMiB + 1, too_big + "(529 МБ)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.declared));
    // One byte comes: the length is judged with the first data.
    ModelSources sources{served.server.base() + "/declare/" + std::to_string(c.declared) + "/1", ""};
    auto r = install_speech_model(app.app(), c.id, sources);
    ASSERT_FALSE(r.ok());
    // At the exact cap the install still fails, because the body is short. What counts is that the
    // reason is not the size.
    if (c.want.empty()) EXPECT_EQ(r.error().find(too_big), std::string::npos) << r.error();
    else EXPECT_EQ(r.error(), c.want);
  }
}

TEST(SingleFileDownloads, SpeakerAndDetectorModels) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  ServedModels served;
  fs::path root = *models_root(app.app());
  // The odd extra bytes make the totals recognisable and show that the figures are real file sizes
  // and not rounded ones. At 1 MiB + 10 bytes the speaker model gives a single download report
  // before "ready".
  write_bytes(served.release(std::string(kSpeakerModelPath)), random_bytes(kMiB + 10));
  write_bytes(served.release(std::string(kQdetectModelPath)), random_bytes(2 * kMiB + 5));

  ASSERT_TRUE(install_speaker_model(app.app(), served.sources).ok());
  auto spk = app.events("diarize:progress");
  ASSERT_EQ(spk.size(), 2u);
  EXPECT_EQ(dump(spk[0]), dump(Json{{"phase", "download"}, {"received", spk[0]["received"]}, {"total", kMiB + 10}, {"message", nullptr}}));
  EXPECT_EQ(dump(spk[1]), dump(Json{{"phase", "ready"}, {"received", kMiB + 10}, {"total", kMiB + 10}, {"message", nullptr}}));
  EXPECT_EQ(fs::file_size(root / kSpeakerModelFile), kMiB + 10);
  EXPECT_FALSE(fs::exists(root / kSpeakerModelPart));

  // The tokenizer is there already: only the model is fetched, counted from 0.
  write_bytes(root / kQdetectTokenizerFile, "{}");
  app.clear_log();
  ASSERT_TRUE(install_qdetect_model(app.app(), served.sources).ok());
  auto qd = app.events("qdetect:progress");
  ASSERT_GE(qd.size(), 2u);
  EXPECT_EQ(qd[0]["phase"], "download");
  EXPECT_LT(qd[0]["received"].get<std::uint64_t>(), 2 * kMiB);
  EXPECT_EQ(qd[0]["total"], 2 * kMiB + 5);
  // The final event carries zeros here, unlike the speaker model's, which repeats the file size. A
  // listener should go by the phase and not wait for received to reach total.
  EXPECT_EQ(dump(qd.back()), dump(Json{{"phase", "ready"}, {"received", 0}, {"total", 0}, {"message", nullptr}}));
  EXPECT_EQ(fs::file_size(root / kQdetectModelFile), 2 * kMiB + 5);

  // A missing file on the server: an error event, the part file gone.
  fs::remove(root / kSpeakerModelFile);
  // With the installed copy and the served file both gone, the install has to ask the server and
  // gets a 404.
  fs::remove(served.release(std::string(kSpeakerModelPath)));
  app.clear_log();
  auto r = install_speaker_model(app.app(), served.sources);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "сервер моделей ответил 404 Not Found");
  auto err_events = app.events("diarize:progress");
  // The request fails before any data arrives, so the error is the sole event.
  ASSERT_EQ(err_events.size(), 1u);
  EXPECT_EQ(err_events[0]["message"], "сервер моделей ответил 404 Not Found");
  EXPECT_FALSE(fs::exists(root / kSpeakerModelPart));
}

// Both calls go through the app's real bindings yet end before a download: the first while its
// arguments are decoded, the second at the catalog lookup. No model host is needed for this test.
TEST(DownloadCommands, AreBoundWithTheirArguments) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  auto missing = app.call("local_stt_download");
  EXPECT_EQ(missing, vt_test::refused("command local_stt_download missing required key id"));
  auto unknown = app.call("local_stt_download", {{"id", "nope"}});
  EXPECT_EQ(unknown, vt_test::refused("неизвестная модель «nope»"));
}
