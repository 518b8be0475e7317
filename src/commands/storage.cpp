/*
 * Keeps the application's files on disk for its pages: session records, reports, transcripts and
 * recordings, with usage totals, log clearing and the opening of folders. Folders come from the
 * settings or the user's standard directories through user_folder, which also creates them.
 * Session ids, file names and paths sent by a page pass a check before they reach the file system,
 * and records and named files are written atomically. A recording's file name without its
 * extension ties it to its meta files and its report, which is how deletion finds them.
 */
#include "commands/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "commands/download.h"
#include "commands/session_listing.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

std::string ec_text(const std::error_code& ec) { return ec.message(); }

std::string trim_unicode(const std::string& s);

// The recording meta folder belongs to the recording module; its location is fixed.
fs::path meta_folder_path(fw::App& app) { return app.paths().data_dir / "recordings-meta"; }
// Creates the folder when it is missing, so a caller can list it straight away; meta_folder_path
// only builds the path.
Result<fs::path> meta_dir(fw::App& app) {
  fs::path p = meta_folder_path(app);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return err("папка записей недоступна: " + ec_text(ec));
  return p;
}

// An unreadable store, a missing key, a value that is not a string and a blank string all give
// nothing, which callers take as "not set". Surrounding white space is dropped.
std::optional<std::string> settings_string(fw::App& app, const char* key) {
  auto store = app.stores().open("settings.json");
  if (!store->loaded_ok()) return std::nullopt;
  auto v = store->get(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string s = trim_unicode(v->get<std::string>());
  if (s.empty()) return std::nullopt;
  return s;
}

// A usable setting is taken as it stands, while `below` is added only to the default directory. A
// setting that is refused is an error and does not fall back to the default, so files never land
// somewhere the user did not choose.
Result<fs::path> user_folder(fw::App& app, const char* setting, const char* xdg, const char* fallback,
                             const std::vector<std::string>& below, const std::string& unresolved,
                             const std::string& uncreatable) {
  fs::path folder;
  if (auto s = settings_string(app, setting)) {
    folder = *s;
    // Checked before create_directories, so a refused folder is not created either. The parent of
    // the application's config folder is passed, which puts other programs' settings beside it out
    // of bounds as well.
    if (auto why = settings_folder_refusal(folder, app.paths().config_dir.parent_path())) return err(uncreatable + " (" + folder.string() + "): " + *why);
  } else {
    auto base = user_dir(xdg, fallback);
    if (!base) return err(unresolved + ": HOME is not set");
    folder = *base;
    for (const auto& part : below) folder /= part;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(uncreatable + " (" + folder.string() + "): " + ec_text(ec));
  return folder;
}

// Decodes one UTF-8 sequence at `i`; 0xFFFD for a malformed one.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading byte's high bits give the length: 0 for one byte, 110 for two, 1110 for three,
  // 11110 for four. A byte that cannot start a sequence gives 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A stray byte or a sequence cut off by the end of the text moves `i` on by one, so loops over a
  // text keep advancing.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask strips the length bits and each following byte adds six more. For D0 9F, D0 & 1F is
  // 10 and 9F & 3F is 1F, which gives (10 << 6) | 1F = U+041F.
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The characters with Unicode's White_Space property. Zero-width ones such as U+200B are not among
// them and survive trimming.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One forward pass: `begin` is fixed at the first character that is not a space, and `end` moves
// past each later one, so inner spaces stay. "  a b " ends with begin 2 and end 5, giving "a b".
std::string trim_unicode(const std::string& s) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    if (is_unicode_space(c)) continue;
    if (!seen) begin = at;
    seen = true;
    end = i;
  }
  return seen ? s.substr(begin, end - begin) : std::string();
}

std::string lower_ascii(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 0x7F can
  // be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the last extension counts, without its dot and in lower case: "a.b.MD" gives "md". A name
// such as ".md" has none, because a leading dot starts a name.
std::string extension_of(const std::string& name) {
  auto ext = fs::path(name).extension().string();
  return ext.empty() ? "" : lower_ascii(ext.substr(1));
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    // next_code_point returns U+FFFD both for a failed decode and for that character itself; the
    // three bytes EF BF BD tell the real one apart.
    if (c == 0xFFFD && !(i - at == 3 && s.compare(at, 3, "\xEF\xBF\xBD") == 0)) return false;
  }
  return true;
}

// A file name this module may write: its own kind, never hidden, and no
// control character (a NUL would cut the path short at the system's door).
std::optional<std::string> file_name_refusal(const std::string& name, const std::set<std::string>& kinds,
                                             const std::string& kinds_text) {
  if (name.empty() || name[0] == '.' || has_control_characters(name)) return "недопустимое имя файла: " + name;
  // `kinds` holds extensions in lower case without the dot, so "Notes.MD" passes for "md".
  if (!kinds.count(extension_of(name))) return "недопустимое имя файла: " + name + " (нужно " + kinds_text + ")";
  return std::nullopt;
}

std::optional<Json> read_json_file(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

// An empty string is returned as it is; callers treat it as "no video", the same as a missing
// member.
std::optional<std::string> video_of(const Json& record) {
  if (record.is_object())
    if (auto it = record.find("videoPath"); it != record.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Compares whole path components, so "/data/sessions-old" is not within "/data/sessions", while a
// folder is within itself. It looks at the text alone: where links matter, callers must resolve
// both paths first.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// Encodes byte by byte and keeps the slashes: a space becomes %20, and a two-byte letter becomes
// two escapes such as %D0%9F.
std::string file_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The canonical form of `path` when it lies inside one of the application's
// own folders; the pages may show nothing else.
Result<fs::path> own_path(fw::App& app, const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  const std::string refusal = "этот путь не относится к папкам приложения";
  // canonical fails for a path that does not exist, and that gets the same answer as a path
  // outside the folders.
  if (ec || path.empty()) return err(refusal);
  std::vector<fs::path> roots = {app.paths().data_dir / "sessions", app.paths().data_dir / "reports",
                                 meta_folder_path(app), app.paths().log_dir};
  if (auto m = models_root(app)) roots.push_back(*m);
  if (auto r = recordings_folder(app)) roots.push_back(*r);
  if (auto t = transcripts_folder(app)) roots.push_back(*t);
  for (const auto& root : roots) {
    // The roots are resolved as well, since a data folder reached through a link would otherwise
    // never match the resolved path. A root that does not exist is passed over.
    auto c = fs::canonical(root, ec);
    if (!ec && is_within(canonical, c)) return canonical;
  }
  return err(refusal);
}

namespace {

Result<std::string> write_named(const fs::path& folder, const std::string& file_name, std::string_view bytes,
                                const std::set<std::string>& kinds, const std::string& kinds_text,
                                const std::string& failure) {
  // Cleaned first and checked second: "a/b.md" becomes "a_b.md" and stays in `folder`, while ".."
  // begins with a dot and is refused. An empty name turns into "recording.webm", which callers
  // that accept only "md" then refuse.
  std::string name = sanitize(file_name);
  if (auto why = file_name_refusal(name, kinds, kinds_text)) return err(*why);
  fs::path target = folder / name;
  // Written beside the target and renamed over it: an old file of the same
  // name is replaced whole or not at all.
  if (auto r = write_file_atomic(target, bytes); !r) return err(failure + r.error());
  return target.string();
}

Json usage_area(const char* id, const fs::path& path, std::uintmax_t bytes) {
  return Json{{"id", id}, {"path", path.string()}, {"bytes", static_cast<std::uint64_t>(bytes)}};
}

}  // namespace

// The id becomes a file name, so it may hold neither dots nor slashes and cannot lead out of the
// sessions folder. The limit of 80 counts bytes, which are characters here because only ASCII is
// allowed.
bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Creates the sessions folder but not the file, so the path returned may point at nothing yet.
Result<fs::path> session_file_path(fw::App& app, const std::string& id) {
  if (!valid_session_id(id)) return err("некорректный id сессии");
  fs::path dir = app.paths().data_dir / "sessions";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("папка сессий недоступна: " + ec_text(ec));
  return dir / (id + ".json");
}

// Indented for the disk only; session_list_text takes the white space out again before the records
// go to a page.
std::string session_file_text(const Json& record) { return dump_sorted_pretty(record); }

// Returns the reason for refusing a folder, or nothing when it may be used. Three things are
// examined: the path as written, the path with its links resolved, and the target text of each
// link on the way.
std::optional<std::string> settings_folder_refusal(const fs::path& folder, const fs::path& config_home) {
  const std::string refusal = "нужна обычная папка пользователя, не скрытая и не системная";
  if (!folder.is_absolute()) return refusal;
  auto hidden = [](const fs::path& p) {
    for (const auto& part : p) {
      std::string s = part.string();
      if (!s.empty() && s[0] == '.') return true;  // also "." and ".."
    }
    return false;
  };
  std::error_code ec;
  // Where the path leads once links are followed counts as much as its text.
  fs::path resolved = fs::weakly_canonical(folder, ec);
  // weakly_canonical accepts a missing tail, which matters because user_folder creates the folder
  // only afterwards. If resolving fails altogether, the written path stands in for it.
  if (ec) resolved = folder;
  static const std::vector<fs::path> system = {"/etc", "/proc", "/sys", "/dev", "/boot", "/run", "/usr", "/bin",
                                               "/sbin", "/lib", "/lib64", "/var/lib", "/var/run"};
  // A link whose target does not exist yet is not resolved above: its text counts.
  fs::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (fs::is_symlink(prefix, ec)) {
      // The target is read as text, so a relative one that climbs with ".." counts as hidden and
      // is refused.
      fs::path target = fs::read_symlink(prefix, ec);
      if (!ec && hidden(target)) return refusal;
    }
  }
  for (const auto& p : {folder, resolved}) {
    // The root folder needs its own test, because is_within asks only whether a path lies below a
    // listed folder, and "/" lies above them all.
    if (hidden(p) || p == fs::path("/")) return refusal;
    for (const auto& s : system)
      if (is_within(p, s)) return refusal;
    // Only the home folder itself is refused; a folder inside it, such as ~/Videos, passes this
    // test.
    if (auto home = home_dir(); home && p == *home) return refusal;
    if (!config_home.empty() && is_within(p, config_home)) return refusal;
  }
  return std::nullopt;
}

// Nothing is remembered between calls: each one reads the setting again and creates the folder if
// it is missing.
Result<fs::path> recordings_folder(fw::App& app) {
  return user_folder(app, "recordingsDir", "VIDEOS", "Videos", {"Vantorel"}, "папка «Видео» недоступна",
                     "папка для записей недоступна");
}

Result<fs::path> transcripts_folder(fw::App& app) {
  return user_folder(app, "transcriptsDir", "DOCUMENTS", "Documents", {"Vantorel", "Transcripts"},
                     "папка «Документы» недоступна", "папка транскриптов недоступна");
}

// The file must lie directly in the recordings folder; one in a subfolder is refused. Only the
// parent has to exist, so a caller that needs the file itself must check for it, as session_save
// does.
VoidResult check_recording_path(const fs::path& folder, const std::string& video) {
  fs::path vp(video);
  std::string raw_ext = vp.extension().string();
  // An extension that is not valid UTF-8 is treated as missing and so fails the next test.
  std::string ext = raw_ext.empty() || !valid_utf8(raw_ext) ? "" : lower_ascii(raw_ext.substr(1));
  if (ext != "mp4" && ext != "webm" && ext != "m4a") return err("путь записи должен указывать на MP4, WebM или M4A");
  std::error_code ec;
  fs::path cf = fs::canonical(folder, ec);
  if (ec) return err("не удалось проверить папку записей: " + ec_text(ec));
  fs::path parent = vp.parent_path();
  // A bare file name such as "clip.webm" has an empty parent and is refused, not looked up in the
  // current directory.
  if (parent.empty()) return err("у пути записи нет родительской папки");
  fs::path cp = fs::canonical(parent, ec);
  if (ec) return err("не удалось проверить папку файла записи: " + ec_text(ec));
  // Both sides are resolved, so a different spelling or a link to the same folder still matches.
  if (cp != cf) return err("файл записи находится вне текущей папки записей");
  return {};
}

// Replacing single bytes leaves other UTF-8 letters whole, since the bytes of a multi-byte
// character are never ASCII. "a:b?.webm" becomes "a_b_.webm", and a name left blank after trimming
// gets the default.
std::string sanitize(const std::string& name) {
  std::string out = name;
  for (auto& c : out)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  out = trim_unicode(out);
  return out.empty() ? "recording.webm" : out;
}

// Adds up file sizes through all subfolders. A folder that is missing or cannot be listed counts
// as 0, and a listing that breaks off gives the total so far.
std::uintmax_t folder_size(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // lstat describes a link itself, so a link is never followed: linked files outside are not
    // counted and a link back to a parent cannot cause endless recursion.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) total += folder_size(it->path());
    else total += static_cast<std::uintmax_t>(st.st_size);
  }
  return total;
}

void register_storage_commands(Dispatcher& d) {
  // Every stored session goes to the page, hundreds of megabytes after a
  // year of interviews: the files are read on the blocking pool, never on the
  // loop the windows paint from, and each file's own text is handed on.
  Binding list;
  list.runner = Runner::blocking_pool;
  list.text_handler = [](CommandCall& c) -> Result<std::string> {
    fs::path dir = c.app.paths().data_dir / "sessions";
    std::error_code ec;
    // Creating the folder first gives an empty list, not an error, before any session has been
    // saved.
    fs::create_directories(dir, ec);
    if (ec) return err("папка сессий недоступна: " + ec_text(ec));
    return session_list_text(dir);
  };
  d.bind("session_list", std::move(list));

  d.bind("session_save", {[](CommandCall& c) -> Result<Json> {
           const Json& record = c.args.json("record");
           if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) return err("record.id отсутствует");
           auto path = session_file_path(c.app, record["id"].get<std::string>());
           if (!path) return err(path.error());
           auto new_video = video_of(record);
           std::optional<std::string> old_video;
           if (auto existing = read_json_file(*path)) old_video = video_of(*existing);
           // Once a record names a video, later saves must repeat exactly that path.
           // session_delete removes the file the stored record names, so the path is checked when
           // it first appears and then stays fixed.
           if (old_video && !old_video->empty()) {
             if (!new_video || *new_video != *old_video) return err("путь записи существующей сессии нельзя изменить");
           } else if (new_video && !new_video->empty()) {
             auto folder = recordings_folder(c.app);
             if (!folder) return err(folder.error());
             if (auto r = check_recording_path(*folder, *new_video); !r) return err(r.error());
             std::error_code ec;
             // canonical fails for a missing file, so the recording has to be on disk before a
             // session can name it for the first time.
             fs::path canonical = fs::canonical(*new_video, ec);
             if (ec) return err("не удалось проверить файл записи: " + ec_text(ec));
             if (!fs::is_regular_file(canonical, ec)) return err("путь записи не указывает на файл");
           }
           // Autosave runs every 15 s: a crash mid-write must leave the last good record.
           if (auto r = write_file_atomic(*path, session_file_text(record)); !r)
             return err("не удалось сохранить сессию: " + r.error());
           return Json(nullptr);
         }});

  d.bind("session_delete", {[](CommandCall& c) -> Result<Json> {
           auto path = session_file_path(c.app, c.args.str("id"));
           if (!path) return err(path.error());
           // A lambda run on the spot: a `return` inside it ends only the clean-up of the video's
           // files, and the session's own file is still removed below.
           if (c.args.boolean("deleteVideo")) [&] {
               auto record = read_json_file(*path);
               if (!record) return;
               auto video = video_of(*record);
               if (!video || video->empty()) return;
               auto folder = recordings_folder(c.app);
               // Checked again at deletion, because the recordings folder may have been changed in
               // the settings since the save. A video outside the current folder is left alone,
               // along with its meta files and report.
               if (!folder || !check_recording_path(*folder, *video)) return;
               std::error_code ec;
               fs::remove(*video, ec);
               std::string stem = fs::path(*video).stem().string();
               if (!valid_utf8(stem)) return;
               if (auto meta = meta_dir(c.app)) {
                 // Names are collected first and removed afterwards, since deleting entries during
                 // a directory walk leaves it unspecified which ones the walk still returns.
                 std::vector<fs::path> doomed;
                 for (fs::directory_iterator it(*meta, ec), end; !ec && it != end; it.increment(ec)) {
                   std::string name = it->path().filename().string();
                   // The dot after the stem keeps similar names apart: "rec1" takes "rec1.json"
                   // but not "rec10.json".
                   if (valid_utf8(name) && name.rfind(stem + ".", 0) == 0) doomed.push_back(it->path());
                 }
                 for (const auto& p : doomed) fs::remove_all(p, ec);
               }
               fs::remove(c.app.paths().data_dir / "reports" / (stem + ".md"), ec);
             }();
           std::error_code ec;
           if (!fs::remove(*path, ec)) {
             // fs::remove returns false without an error when the file was not there, so one is
             // supplied to give the message a text.
             if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
             return err("не удалось удалить сессию: " + ec_text(ec));
           }
           return Json(nullptr);
         }});

  d.bind("export_report", {[](CommandCall& c) -> Result<Json> {
           fs::path dir = c.app.paths().data_dir / "reports";
           std::error_code ec;
           fs::create_directories(dir, ec);
           if (ec) return err("папка отчётов недоступна: " + ec_text(ec));
           auto written = write_named(dir, c.args.str("fileName"), c.args.str("content"), {"md"}, ".md",
                                      "не удалось записать файл: ");
           if (!written) return err(written.error());
           return Json(*written);
         }});

  d.bind("save_transcript", {[](CommandCall& c) -> Result<Json> {
           auto dir = transcripts_folder(c.app);
           if (!dir) return err(dir.error());
           auto written = write_named(*dir, c.args.str("fileName"), c.args.str("content"), {"md"}, ".md",
                                      "не удалось записать транскрипт: ");
           if (!written) return err(written.error());
           return Json(*written);
         }});

  d.bind("save_recording", {[](CommandCall& c) -> Result<Json> {
           if (!c.request.raw) return err("expected a raw binary body");
           std::string name = "recording.webm";
           if (auto it = c.request.headers.find("x-filename"); it != c.request.headers.end()) {
             const std::string& h = it->second;
             bool printable = std::all_of(h.begin(), h.end(), [](char ch) {
               return (ch >= 0x20 && ch <= 0x7E) || ch == '\t';
             });
             // A header with any byte outside printable ASCII or tab is ignored and the default
             // name stays.
             if (printable) name = h;
           }
           auto dir = recordings_folder(c.app);
           if (!dir) return err(dir.error());
           auto written = write_named(*dir, name, c.request.body, {"webm", "mp4", "m4a"}, ".webm, .mp4 или .m4a",
                                      "не удалось записать файл: ");
           // The recording can be large: do not keep a second copy around.
           std::string().swap(c.request.body);
           // Tested only after the body has been released, so the memory is freed on failure too.
           if (!written) return err(written.error());
           return Json(*written);
         }});

  // An area whose folder cannot be determined or created is left out of the list, so one bad
  // setting does not hide the other totals. "history" adds the reports to the sessions but gives
  // only the sessions folder as its path.
  d.bind("storage_usage", {[](CommandCall& c) -> Result<Json> {
           Json out = Json::array();
           if (auto r = recordings_folder(c.app)) out.push_back(usage_area("videos", *r, folder_size(*r)));
           if (auto t = transcripts_folder(c.app)) out.push_back(usage_area("transcripts", *t, folder_size(*t)));
           fs::path sessions = c.app.paths().data_dir / "sessions";
           out.push_back(usage_area("history", sessions,
                                    folder_size(sessions) + folder_size(c.app.paths().data_dir / "reports")));
           if (auto m = models_root(c.app)) out.push_back(usage_area("models", *m, folder_size(*m)));
           if (auto m = meta_dir(c.app)) out.push_back(usage_area("logs", *m, folder_size(*m)));
           return out;
         }});

  d.bind("storage_clear_logs", {[](CommandCall& c) -> Result<Json> {
           auto& rec = c.app.state<NativeRecordingState>();
           // Asked without the lock first: a pause holds it while its segment
           // finishes, and this runs on the main thread.
           if (rec.busy.load()) return err("идёт запись — очистка логов сейчас недоступна");
           // Held to the end, so no recording starts while its folder is emptied.
           std::lock_guard lk(rec.mu);
           // Asked again under the lock, because a recording may have started between the first
           // test and this one.
           if (rec.starting || rec.active) return err("идёт запись — очистка логов сейчас недоступна");
           auto meta = meta_dir(c.app);
           if (!meta) return err(meta.error());
           std::error_code ec;
           std::vector<fs::path> entries;
           for (fs::directory_iterator it(*meta, ec), end; it != end; it.increment(ec)) {
             if (ec) break;
             entries.push_back(it->path());
           }
           // Listing is complete before anything is removed, so an error here leaves the folder
           // untouched.
           if (ec) return err(ec_text(ec));
           // A stopped recording is assembled outside the lock, with its
           // manifest saying "finishing": its files stay until it is done.
           std::vector<std::string> finishing;
           for (const auto& p : entries)
             if (p.extension() == ".json")
               if (auto m = read_json_file(p); m && m->is_object() && m->value("status", Json()) == "finishing")
                 finishing.push_back(p.stem().string());
           for (const auto& p : entries) {
             std::string name = p.filename().string();
             // Keeps all files that share a finishing recording's stem: with "rec1" finishing,
             // "rec1.json" stays while "rec10.json" goes.
             bool keep = std::any_of(finishing.begin(), finishing.end(), [&](const std::string& stem) {
               return name.rfind(stem + ".", 0) == 0;
             });
             if (keep) continue;
             std::error_code rm;
             // Each removal has its own error code, which is dropped: one file that cannot be
             // deleted does not stop the rest.
             fs::remove_all(p, rm);
           }
           return Json(nullptr);
         }});

  d.bind("open_dir", {[](CommandCall& c) -> Result<Json> {
           // From here on the resolved path is used, not the page's text, so what was checked is
           // also what gets opened.
           auto path = own_path(c.app, c.args.str("path"));
           if (!path) return err(path.error());
           std::error_code ec;
           // A folder opens in the file manager; a file is only shown, never launched.
           auto r = fs::is_directory(*path, ec) ? c.app.backend().open_uri(file_uri(*path))
                                                : c.app.backend().reveal_path(path->string());
           if (!r) return err(r.error());
           return Json(nullptr);
         }});

  // Follows the same folder rule as open_dir, but a folder too is only shown in its parent and not
  // opened.
  d.bind("reveal_in_folder", {[](CommandCall& c) -> Result<Json> {
           auto path = own_path(c.app, c.args.str("path"));
           if (!path) return err(path.error());
           if (auto r = c.app.backend().reveal_path(path->string()); !r) return err(r.error());
           return Json(nullptr);
         }});
}

}  // namespace vantorel
