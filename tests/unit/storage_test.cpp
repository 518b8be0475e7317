/*
 * Exercises the storage commands the way a page calls them, through a headless application, and
 * then compares the answer or error text with what is on disk. Tests plant files directly with
 * touch, often to set up states that the commands themselves would refuse to create, then call a
 * command and look at the folders again. Error texts are compared literally or by prefix, so
 * rewording a message in the application means changing it here too. Tables of cases carry the
 * rules for ids, file names, video paths and folders.
 */
#include "commands/storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../support/app_fixture.h"
#include "commands/logging.h"
#include "lib/managed_state.h"

namespace vantorel {

// Stands in for a running recording in the busy check.
struct ActiveRecording {};

namespace {

namespace fs = std::filesystem;
using vt_test::HeadlessApp;

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the bytes are written out before the next command looks at them.
void touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The folder recordings go to when the settings name no other; tests that change recordingsDir no
// longer write here.
fs::path videos(HeadlessApp& t) { return t.home() / "Videos" / "Vantorel"; }

// The accepted ids use ASCII letters, digits, hyphen and underscore, with 80 characters as the
// longest: 80 times 'a' passes and 81 fails. Dots and slashes are out, which matters because the
// id becomes the file name under sessions.
TEST(SessionStore, IdRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"session-1700000000000", true}, {std::string(80, 'a'), true}, {"A_b-9", true},
      {std::string(81, 'a'), false},   {"", false},                  {"a.b", false},
      {"сессия", false},               {"a/b", false},               {"..", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_session_id(id), ok) << id;
  HeadlessApp t;
  // A string that breaks the rule gets one message; an id of another type, or a record that is no
  // object, is reported as a missing id. The array case holds the word "id" as an element, which
  // must not pass for a key.
  EXPECT_EQ(t.call("session_save", {{"record", {{"id", "a.b"}}}}).error(), "некорректный id сессии");
  EXPECT_EQ(t.call("session_save", {{"record", {{"id", 5}}}}).error(), "record.id отсутствует");
  EXPECT_EQ(t.call("session_save", {{"record", Json::array({"id"})}}).error(), "record.id отсутствует");
}

TEST(SessionStore, FileBytesAreSortedPrettyJson) {
  HeadlessApp t;
  // The keys are given out of order, and the values cover the cases where a JSON writer can change
  // data: the largest unsigned 64-bit integer, an exponent, a negative zero, a control character
  // and empty containers.
  const Json record = Json::parse(
      R"({"id":"session-1","startedAtMs":1700000000000,"zeta":{"b":[1,2.5,1e3,-0.0],"a":null},)"
      R"("Zed":"Привет \"мир\"\n\u0001","emptyObj":{},"emptyArr":[],"big":18446744073709551615,"neg":-7,"t":true})");
  ASSERT_TRUE(t.call("session_save", {{"record", record}}).ok);
  // Keys sort by byte value, so "Zed" comes before "big". Cyrillic stays as UTF-8 while the
  // control character is escaped, 1e3 becomes 1000.0, -0.0 keeps its sign, and there is no newline
  // at the end.
  const std::string expected =
      "{\n"
      "  \"Zed\": \"Привет \\\"мир\\\"\\n\\u0001\",\n"
      "  \"big\": 18446744073709551615,\n"
      "  \"emptyArr\": [],\n"
      "  \"emptyObj\": {},\n"
      "  \"id\": \"session-1\",\n"
      "  \"neg\": -7,\n"
      "  \"startedAtMs\": 1700000000000,\n"
      "  \"t\": true,\n"
      "  \"zeta\": {\n"
      "    \"a\": null,\n"
      "    \"b\": [\n"
      "      1,\n"
      "      2.5,\n"
      "      1000.0,\n"
      "      -0.0\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(*read_file(t.data_dir() / "sessions" / "session-1.json"), expected);
}

TEST(SessionStore, ListIsNewestFirstAndSkipsWhatItCannotRead) {
  HeadlessApp t;
  const fs::path dir = t.data_dir() / "sessions";
  // With no session stored yet the answer is an empty array, not an error.
  EXPECT_EQ(t.call("session_list").value, Json::array());
  // Of these eight files five are listed. UPPER.JSON and x.json.bak drop out by extension, which
  // is matched by case, and broken.json because it does not parse; one bad file must not make the
  // whole list fail.
  touch(dir / "b.json", R"({"id":"b","startedAtMs":200})");
  touch(dir / "c.json", R"({"id":"c","startedAtMs":300})");
  touch(dir / "none.json", R"({"id":"none"})");
  touch(dir / "str.json", R"({"id":"str","startedAtMs":"999"})");
  touch(dir / "arr.json", R"([1,2])");
  touch(dir / "UPPER.JSON", R"({"id":"upper","startedAtMs":900})");
  touch(dir / "x.json.bak", R"({"id":"bak","startedAtMs":900})");
  touch(dir / "broken.json", R"({"id":)");
  auto list = t.call("session_list");
  ASSERT_TRUE(list.ok) << list.error();
  ASSERT_EQ(list.value.size(), 5u) << list.value.dump();
  EXPECT_EQ(list.value[0]["id"], "c");
  EXPECT_EQ(list.value[1]["id"], "b");
  // A missing or non-numeric startedAtMs counts as 0, so these three come after 300 and 200. Their
  // order among themselves is not promised, hence the set. arr.json comes back as the array it
  // holds and has no id to read, so it gets a label of its own.
  std::set<std::string> zero_keyed;
  for (int i = 2; i < 5; ++i) zero_keyed.insert(list.value[i].is_array() ? "array" : list.value[i]["id"].get<std::string>());
  EXPECT_EQ(zero_keyed, (std::set<std::string>{"array", "none", "str"}));
}

struct VideoCase {
  const char* name;
  // A function rather than a string, because the path depends on the application's home, and that
  // exists only once the case is running.
  std::function<std::string(HeadlessApp&)> video;  // prepares files, gives the videoPath
  std::optional<std::string> error;           // prefix of the failure
};

// The message tells which check stopped the path. The file without an extension is never created
// and still fails on its type, so the type is judged before the disk is asked; a missing parent
// folder and a missing file have separate messages.
TEST(SessionStore, VideoPathRules) {
  const std::vector<VideoCase> cases = {
      {"MP4 in upper case, directly in the folder", [](HeadlessApp& t) { touch(videos(t) / "a.MP4"); return (videos(t) / "a.MP4").string(); },
       std::nullopt},
      {"webm", [](HeadlessApp& t) { touch(videos(t) / "a.webm"); return (videos(t) / "a.webm").string(); }, std::nullopt},
      {"in a subfolder", [](HeadlessApp& t) { touch(videos(t) / "sub" / "a.mp4"); return (videos(t) / "sub" / "a.mp4").string(); },
       "файл записи находится вне текущей папки записей"},
      {"via .. back into the folder", [](HeadlessApp& t) { touch(videos(t) / "a.mp4"); fs::create_directories(videos(t) / "sub");
         // The folder check works on the resolved path: sub/../a.mp4 names a file directly in the
         // folder. The sub folder has to exist, since the system cannot step through a missing
         // one.
         return (videos(t) / "sub" / ".." / "a.mp4").string(); }, std::nullopt},
      {"mov", [](HeadlessApp& t) { touch(videos(t) / "a.mov"); return (videos(t) / "a.mov").string(); },
       "путь записи должен указывать на MP4, WebM или M4A"},
      {"no extension", [](HeadlessApp& t) { return (videos(t) / "mp4").string(); }, "путь записи должен указывать на MP4, WebM или M4A"},
      {"no parent", [](HeadlessApp&) { return std::string("a.mp4"); }, "у пути записи нет родительской папки"},
      {"outside", [](HeadlessApp& t) { touch(t.home() / "a.mp4"); return (t.home() / "a.mp4").string(); },
       "файл записи находится вне текущей папки записей"},
      {"missing file", [](HeadlessApp& t) { return (videos(t) / "gone.mp4").string(); }, "не удалось проверить файл записи: "},
      {"a folder", [](HeadlessApp& t) { fs::create_directories(videos(t) / "d.mp4"); return (videos(t) / "d.mp4").string(); },
       "путь записи не указывает на файл"},
      {"missing parent folder", [](HeadlessApp& t) { return (videos(t) / "nope" / "a.mp4").string(); },
       "не удалось проверить папку файла записи: "},
  };
  for (const auto& c : cases) {
    HeadlessApp t;
    // A new application per case, with the recordings folder present, leaves videoPath as the one
    // thing that decides the outcome.
    fs::create_directories(videos(t));
    auto r = t.call("session_save", {{"record", {{"id", "s1"}, {"videoPath", c.video(t)}}}});
    if (!c.error) {
      EXPECT_TRUE(r.ok) << c.name << ": " << r.error();
    } else {
      // rfind with position 0 is a starts-with test; some messages go on with the system's own
      // error text, which is left out of the table.
      EXPECT_EQ(r.error().rfind(*c.error, 0), 0u) << c.name << ": " << r.error();
      // A refused save must not leave a session file behind.
      EXPECT_FALSE(fs::exists(t.data_dir() / "sessions" / "s1.json")) << c.name;
    }
  }
}

// A session may gain a video once; from then on dropping the field, blanking it or naming another
// file is refused, even if that other file would be valid for a new session.
TEST(SessionStore, StoredVideoPathIsFixed) {
  HeadlessApp t;
  touch(videos(t) / "a.mp4");
  const std::string video = (videos(t) / "a.mp4").string();
  ASSERT_TRUE(t.call("session_save", {{"record", {{"id", "s"}}}}).ok) << "a record may start without a video";
  ASSERT_TRUE(t.call("session_save", {{"record", {{"id", "s"}, {"videoPath", video}}}}).ok) << "and gain one later";
  const char* fixed = "путь записи существующей сессии нельзя изменить";
  EXPECT_EQ(t.call("session_save", {{"record", {{"id", "s"}}}}).error(), fixed);
  EXPECT_EQ(t.call("session_save", {{"record", {{"id", "s"}, {"videoPath", ""}}}}).error(), fixed);
  touch(videos(t) / "b.mp4");
  EXPECT_EQ(t.call("session_save", {{"record", {{"id", "s"}, {"videoPath", (videos(t) / "b.mp4").string()}}}}).error(), fixed);
  // Now the stored path would fail as a new one: the file is gone and the recordings folder is
  // elsewhere. The save still passes because an unchanged path is not checked again, so notes on
  // an old session can be edited after its video was moved or deleted.
  fs::remove(video);
  t.write_settings({{"recordingsDir", (t.home() / "Elsewhere").string()}});
  EXPECT_TRUE(t.call("session_save", {{"record", {{"id", "s"}, {"videoPath", video}, {"n", 2}}}}).ok)
      << "the same path passes after the file and the folder setting changed";
}

TEST(FileNames, SanitizeAndTheModulesOwnKinds) {
  // Forbidden characters are replaced one for one, so the five after the x give five underscores.
  // Trimming covers Unicode spaces such as U+3000, and a blank name becomes the recording default.
  // ".." comes through unchanged: sanitize cleans characters and leaves refusing names to the
  // commands.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a/b:c?.md", "a_b_c_.md"}, {R"(<x>"|*\.md)", "_x_____.md"}, {"  ", "recording.webm"},
      {"\u3000 отчёт.md \t", "отчёт.md"}, {"..", ".."},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize(in), out) << in;

  HeadlessApp t;
  auto ok = t.call("export_report", {{"fileName", "a/b:c?.md"}, {"content", "# Отчёт"}});
  ASSERT_TRUE(ok.ok) << ok.error();
  // The command answers with the path it really wrote, under the sanitized name, so the page must
  // use this and not the name it sent.
  EXPECT_EQ(ok.value, (t.data_dir() / "reports" / "a_b_c_.md").string());
  EXPECT_EQ(*read_file(t.data_dir() / "reports" / "a_b_c_.md"), "# Отчёт");

  struct Refusal {
    const char* command;
    const char* name;
  };
  // These names fail after cleaning. A blank one turns into recording.webm, which is no report
  // type; "../escape.md" turns into ".._escape.md", which starts with a dot like a hidden file.
  // Each command has its own list of extensions, so t.html is no transcript.
  for (const auto& [command, name] : std::vector<Refusal>{{"export_report", "  "},
                                                           {"export_report", ".hidden.md"},
                                                           {"export_report", "report.sh"},
                                                           {"export_report", ".."},
                                                           {"save_transcript", "../escape.md"},
                                                           {"save_transcript", "t.html"}}) {
    auto r = t.call(command, {{"fileName", name}, {"content", "x"}});
    EXPECT_EQ(r.error().rfind("недопустимое имя файла: ", 0), 0u) << command << " " << name << ": " << r.error();
  }
  EXPECT_FALSE(fs::exists(t.data_dir() / "escape.md"));
  // The extension is matched without regard to case and kept as typed. Transcripts go to the
  // user's Documents, unlike reports, which stay in the data folder.
  auto transcript = t.call("save_transcript", {{"fileName", "2026-12-16_10-00-00.MD"}, {"content", "x"}});
  EXPECT_EQ(transcript.value, (t.home() / "Documents" / "Vantorel" / "Transcripts" / "2026-12-16_10-00-00.MD").string());
}

TEST(FileNames, SaveRecordingWritesOnlyRecordings) {
  HeadlessApp t;
  fs::create_directories(videos(t));
  // The default name is already taken, so the first save shows that an existing recording of that
  // name is replaced.
  touch(videos(t) / "recording.webm", "old");
  auto first = t.call_raw("save_recording", "new bytes");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, (videos(t) / "recording.webm").string());
  EXPECT_EQ(*read_file(videos(t) / "recording.webm"), "new bytes");

  // The name travels in a header because the body is the recording itself; it goes through the
  // same cleaning, so the colon becomes an underscore.
  EXPECT_EQ(t.call_raw("save_recording", "b", {{"x-filename", "my:rec.MP4"}}).value, (videos(t) / "my_rec.MP4").string());
  EXPECT_EQ(t.call_raw("save_recording", "c", {{"x-filename", "запись.webm"}}).value, (videos(t) / "recording.webm").string())
      << "a header outside printable ASCII falls back to the default name";
  for (const char* name : {"run.sh", ".webm", "../x.webm"})
    EXPECT_EQ(t.call_raw("save_recording", "d", {{"x-filename", name}}).error().rfind("недопустимое имя файла: ", 0), 0u)
        << name;
  // Arguments sent as JSON are refused, so they cannot end up as the contents of a video.
  EXPECT_EQ(t.call("save_recording", {{"x", 1}}).error(), "expected a raw binary body");
  // Three saves succeeded but two files exist, as the one with the Cyrillic name fell back to
  // recording.webm and replaced it.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(videos(t))) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"recording.webm", "my_rec.MP4"})) << "no temporary file is left behind";
}

TEST(Folders, SettingsMustNameOrdinaryUserFolders) {
  HeadlessApp t;
  // This folder has no dot in its name, so its case below fails only because it is passed as the
  // configuration home.
  const std::string config_home = (t.root() / "config").string();
  struct Case {
    std::string folder;
    bool ok;
  };
  // The folder need not exist: /mnt/disk/rec passes by its path alone. Dots are resolved first, so
  // a/../.config/x counts as .config/x, and the home folder itself is refused although folders
  // inside it are allowed.
  const std::vector<Case> cases = {
      {(t.home() / "Записи").string(), true},
      {"/mnt/disk/rec", true},
      {(t.home() / ".ssh").string(), false},
      {(t.home() / "a" / ".." / ".config" / "x").string(), false},
      {"relative/rec", false},
      {"/etc/cron.d", false},
      {"/proc/self", false},
      {"/", false},
      {t.home().string(), false},
      {config_home + "/some-app", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!settings_folder_refusal(c.folder, config_home).has_value(), c.ok) << c.folder;

  fs::create_directories(t.home() / "real");
  // The test never creates .hidden, so the link dangles; its target is judged all the same.
  fs::create_symlink(t.home() / ".hidden", t.home() / "link");
  EXPECT_TRUE(settings_folder_refusal(t.home() / "link", config_home)) << "a link into a dot folder counts as one";

  // Settings are trimmed: the refusal below names the path without its spaces, and the lone tab
  // counts as no setting at all.
  t.write_settings({{"recordingsDir", "  " + (t.home() / ".local" / "x").string() + "  "}, {"transcriptsDir", "\t"}});
  auto r = t.call_raw("save_recording", "x");
  EXPECT_EQ(r.error(), "папка для записей недоступна (" + (t.home() / ".local" / "x").string() +
                           "): нужна обычная папка пользователя, не скрытая и не системная");
  // The refusal has to come before the folder is created.
  EXPECT_FALSE(fs::exists(t.home() / ".local" / "x"));
  auto usage = t.call("storage_usage");
  ASSERT_TRUE(usage.ok);
  std::vector<std::string> ids;
  for (const auto& a : usage.value) ids.push_back(a["id"]);
  // A refused recordings folder takes "videos" out of the list while the other areas are still
  // reported, so callers should find areas by id and not by position.
  EXPECT_EQ(ids, (std::vector<std::string>{"transcripts", "history", "models", "logs"}));
  EXPECT_EQ(usage.value[0]["path"], (t.home() / "Documents" / "Vantorel" / "Transcripts").string())
      << "a blank setting means the default";
}

TEST(SessionDelete, RemovesTheVideoOnlyWhenAskedAndOnlyInsideTheFolder) {
  HeadlessApp t;
  const fs::path meta = t.data_dir() / "recordings-meta", reports = t.data_dir() / "reports";
  // Plants a recording with all its companions, which are tied to the video by its stem and not by
  // the session id. The session file is written directly because session_save would refuse the
  // video outside the folder used further down.
  auto prepare = [&](const std::string& id, const fs::path& video) {
    touch(video);
    touch(meta / (video.stem().string() + ".json"));
    touch(meta / (video.stem().string() + ".seg1.mp4"));
    touch(meta / (video.stem().string() + "x.json"));  // another recording's
    touch(reports / (video.stem().string() + ".md"));
    fs::create_directories(t.data_dir() / "sessions");
    touch(t.data_dir() / "sessions" / (id + ".json"), dump(Json{{"id", id}, {"videoPath", video.string()}}));
  };
  // With deleteVideo false only the session file goes; video, metadata, segment and report stay.
  prepare("keep", videos(t) / "k.mp4");
  ASSERT_TRUE(t.call("session_delete", {{"id", "keep"}, {"deleteVideo", false}}).ok);
  EXPECT_FALSE(fs::exists(t.data_dir() / "sessions" / "keep.json"));
  for (auto p : {videos(t) / "k.mp4", meta / "k.json", meta / "k.seg1.mp4", reports / "k.md"}) EXPECT_TRUE(fs::exists(p)) << p;

  prepare("drop", videos(t) / "d.mp4");
  ASSERT_TRUE(t.call("session_delete", {{"id", "drop"}, {"deleteVideo", true}}).ok);
  for (auto p : {videos(t) / "d.mp4", meta / "d.json", meta / "d.seg1.mp4", reports / "d.md"}) EXPECT_FALSE(fs::exists(p)) << p;
  // dx.json begins with the same letter as d.json but belongs to another stem, so matching by a
  // bare prefix would delete too much.
  EXPECT_TRUE(fs::exists(meta / "dx.json"));

  // A video outside the recordings folder is left alone together with its companions, yet the call
  // succeeds: the session can still be removed from the list.
  prepare("out", t.home() / "o.mp4");
  ASSERT_TRUE(t.call("session_delete", {{"id", "out"}, {"deleteVideo", true}}).ok);
  for (auto p : {t.home() / "o.mp4", meta / "o.json", reports / "o.md"}) EXPECT_TRUE(fs::exists(p)) << p;

  auto missing = t.call("session_delete", {{"id", "nobody"}, {"deleteVideo", false}});
  EXPECT_EQ(missing.error(), "не удалось удалить сессию: No such file or directory");
  // The string "yes" is not converted to a boolean, so a sloppy caller cannot delete a video by
  // accident.
  EXPECT_EQ(t.call("session_delete", {{"id", "x"}, {"deleteVideo", "yes"}}).error(),
            "invalid args `deleteVideo` for command `session_delete`: invalid type: string \"yes\", expected a boolean");
}

TEST(StorageUsage, CountsLinksAsThemselvesAndHistoryWithReports) {
  HeadlessApp t;
  touch(videos(t) / "a.webm", std::string(1000, 'v'));
  touch(t.home() / "big.bin", std::string(100000, 'b'));
  // Following this link would add 100000 bytes that lie elsewhere, and following the next one
  // would lead back through home into this same folder.
  fs::create_symlink(t.home() / "big.bin", videos(t) / "link.webm");
  fs::create_directory_symlink(t.home(), videos(t) / "loop");
  touch(videos(t) / "sub" / "b.mp4", std::string(24, 'v'));
  touch(t.data_dir() / "sessions" / "s.json", std::string(10, 's'));
  touch(t.data_dir() / "reports" / "r.md", std::string(5, 'r'));
  touch(t.data_dir() / "recordings-meta" / "m.json", std::string(7, 'm'));
  auto usage = t.call("storage_usage");
  ASSERT_TRUE(usage.ok) << usage.error();
  std::map<std::string, std::uint64_t> bytes;
  for (const auto& a : usage.value) bytes[a["id"]] = a["bytes"];
  // On Linux the size of a symbolic link is the length of its target path, so it has to be
  // computed from the scratch folder's name.
  const auto link_sizes = fs::read_symlink(videos(t) / "link.webm").string().size() +
                          fs::read_symlink(videos(t) / "loop").string().size();
  EXPECT_EQ(bytes["videos"], 1000 + 24 + link_sizes);
  // Sessions and reports are summed, 10 + 5, though the path given for this area is the sessions
  // folder alone. The 7 bytes of logs come from recordings-meta.
  EXPECT_EQ(bytes["history"], 15u);
  EXPECT_EQ(bytes["logs"], 7u);
  EXPECT_EQ(bytes["models"], 0u);
  EXPECT_EQ(usage.value[2]["path"], (t.data_dir() / "sessions").string());
}

TEST(StorageClearLogs, RefusedWhileRecordingAndKeepsARecordingBeingFinished) {
  HeadlessApp t;
  const fs::path meta = t.data_dir() / "recordings-meta";
  // Three kinds of leftovers: a completed recording, a nested folder, and one that is still being
  // finished and whose files are therefore needed.
  touch(meta / "old.json", R"({"status":"completed"})");
  touch(meta / "old.seg1.mp4");
  touch(meta / "nested" / "deep" / "f.bin");
  touch(meta / "fin.json", R"({"id":"fin","status":"finishing"})");
  touch(meta / "fin.seg1.mp4");
  touch(meta / "fin2.seg1.mp4");  // a different recording whose name starts alike
  log_line(t.app(), "[ui] kept");

  auto& rec = t.app().state<NativeRecordingState>();
  {
    // The application reads this state from its own threads, so it is changed under its lock,
    // which is released before the command runs and needs it.
    std::lock_guard lk(rec.mu);
    rec.active = std::make_shared<ActiveRecording>();
  }
  EXPECT_EQ(t.call("storage_clear_logs").error(), "идёт запись — очистка логов сейчас недоступна");
  EXPECT_TRUE(fs::exists(meta / "old.seg1.mp4"));
  {
    std::lock_guard lk(rec.mu);
    rec.active.reset();
    // A recording that is starting has no active object yet but may already be writing files, so
    // this flag must block the cleanup on its own.
    rec.starting = true;
  }
  EXPECT_EQ(t.call("storage_clear_logs").error(), "идёт запись — очистка логов сейчас недоступна");
  {
    std::lock_guard lk(rec.mu);
    rec.starting = false;
  }
  ASSERT_TRUE(t.call("storage_clear_logs").ok);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(meta)) left.insert(e.path().filename().string());
  // The status "finishing" in fin.json protects that file and the segments of the same stem.
  // fin2.seg1.mp4 shares the prefix but not the stem and is removed, as are the completed
  // recording and the nested folder.
  EXPECT_EQ(left, (std::set<std::string>{"fin.json", "fin.seg1.mp4"}));
  EXPECT_NE(t.log_text().find("[ui] kept"), std::string::npos) << "the application log is not touched";
}

TEST(OpenDir, OnlyTheApplicationsOwnFoldersAndNeverLaunchesAFile) {
  HeadlessApp t;
  touch(videos(t) / "a.webm");
  touch(t.data_dir() / "reports" / "r.md");
  touch(t.home() / "secret.txt");
  fs::create_symlink(t.home() / "secret.txt", videos(t) / "escape.webm");
  // The window-less backend answers with what it was asked to do.
  const std::string opened = "no desktop to open links in (headless)", revealed = "no desktop to show files in (headless)";
  const std::string refused = "этот путь не относится к папкам приложения";
  struct Case {
    const char* command;
    std::string path;
    std::string answer;
  };
  // open_dir on a file shows it in its folder instead of opening it. Paths are resolved before
  // they are compared, so a link or ".." that leads out of the recordings folder is refused, and
  // so is a file that does not exist.
  const std::vector<Case> cases = {
      {"open_dir", videos(t).string(), opened},
      {"open_dir", (videos(t) / "a.webm").string(), revealed},
      {"open_dir", (t.data_dir() / "reports").string(), opened},
      {"reveal_in_folder", (t.data_dir() / "reports" / "r.md").string(), revealed},
      {"open_dir", t.home().string(), refused},
      {"open_dir", (t.home() / "secret.txt").string(), refused},
      {"reveal_in_folder", (videos(t) / "escape.webm").string(), refused},
      {"open_dir", (videos(t) / ".." / ".." / "secret.txt").string(), refused},
      {"open_dir", "/etc", refused},
      {"open_dir", "", refused},
      {"reveal_in_folder", (videos(t) / "missing.webm").string(), refused},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call(c.command, {{"path", c.path}}).error(), c.answer) << c.command << " " << c.path;
}

TEST(SettingsFile, ADamagedFileIsRefusedToPagesAndKeptAsItIs) {
  // Opening such a file as an empty store would let the page's first save
  // replace every setting the user had.
  const std::string refusal = "settings.json: the file is not a JSON object";
  // Cut-off JSON, an empty file, and valid JSON that is no object are all treated alike.
  const std::vector<std::string> damaged = {"{\"theme\": \"dark\",", "[\"theme\"]", "", "\"dark\""};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    vt_test::ScratchDir dir;
    const fs::path file = vt_test::data_dir_in(dir) / "settings.json";
    // The file must be in place before the application starts on the same folder.
    touch(file, text);
    {
      HeadlessApp t(vt_test::in_folder(dir));
      EXPECT_EQ(t.call("plugin:store|load", {{"path", "settings.json"}}).error(), refusal);
      // Asked again, still refused: the failure is not forgotten after the first answer.
      EXPECT_EQ(t.call("plugin:store|load", {{"path", "settings.json"}}).error(), refusal);
    }
    // Read after the application is gone, so a write during shutdown would be caught too.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

}  // namespace
}  // namespace vantorel
