/*
 * Fetches speech, speaker and qdetect models over HTTP with libcurl and installs them in one
 * models folder. Each install command first looks for a finished model and otherwise streams the
 * response into a part file, where Transfer checks status, declared length and size cap as the
 * data comes in. A finished single file is renamed to its final name; a speech archive is unpacked
 * into a work folder, scanned, and only then renamed. Because the rename comes last, the presence
 * checks at the start never take a half-done install for a finished one. Phases and byte counts go
 * out as progress events along the way.
 */
#include "commands/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "framework/app.h"
#include "lib/dispatcher.h"
#include "util/os_error.h"
#include "util/tar_unpack.h"

#ifndef VANTOREL_SPEECH_RELEASES_URL
// Applies when the build defines no host itself. The value is scheme and host without a trailing
// slash, because the catalog paths begin with one and are appended unchanged.
#define VANTOREL_SPEECH_RELEASES_URL "https://releases.invalid"
#endif
#ifndef VANTOREL_MODEL_HUB_URL
#define VANTOREL_MODEL_HUB_URL "https://hub.invalid"
#endif

namespace fs = std::filesystem;

namespace vantorel {

namespace {


std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which the
  // bytes of UTF-8 names would give where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Loops because write may accept fewer bytes than asked; data and n move on by what was taken. An
// interrupted call is repeated, any other error ends the loop with the system's text.
VoidResult write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- catalog

Result<fs::path> models_root(const fw::App& app) {
  // An empty data folder is an error here, since joining onto it would give a path relative to the
  // current directory.
  if (app.paths().data_dir.empty()) return err("unknown path");
  return app.paths().data_dir / "local-stt-models";
}

const std::vector<CatalogEntry>& model_catalog() {
  // size_mb is more than display text: both the download cap and the unpack cap are computed from
  // it, so it must be kept in step with the archive. The id becomes a folder name and the stem of
  // the part file, so it must be a plain name.
  static const std::vector<CatalogEntry> rows = {
      {"giga-am-v3-russian", "GigaAM v3 (Сбер)", "Только русская речь. Узнаёт англицизмы и IT-жаргон.",
       "/k2-fsa/sherpa-onnx/releases/download/asr-models/"
       "sherpa-onnx-nemo-transducer-giga-am-v3-russian-2025-12-16.tar.bz2",
       159, true},
      {"parakeet-tdt-0.6b-v3-int8", "Parakeet TDT 0.6b v3 (int8)",
       "25 языков, определяет язык сам. Втрое больше по размеру.",
       "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2", 465,
       false},
  };
  return rows;
}

const CatalogEntry* catalog_entry(std::string_view id) {
  // The returned pointer refers into the static catalog, so it stays valid for the rest of the
  // program and must not be freed.
  for (const auto& row : model_catalog())
    if (row.id == id) return &row;
  return nullptr;
}

const ModelSources& default_model_sources() {
  static const ModelSources sources{VANTOREL_SPEECH_RELEASES_URL, VANTOREL_MODEL_HUB_URL};
  return sources;
}

namespace {
// Guards sources_override, which may be set on one thread while a command reads it on another.
std::mutex sources_mu;
std::optional<ModelSources> sources_override;
}  // namespace

ModelSources model_sources() {
  std::lock_guard lk(sources_mu);
  // Returned by value, so a download that has begun keeps its addresses even if the override
  // changes meanwhile.
  return sources_override ? *sources_override : default_model_sources();
}

void override_model_sources_for_tests(std::optional<ModelSources> sources) {
  std::lock_guard lk(sources_mu);
  sources_override = std::move(sources);
}

// Compares lower-cased names, so the needle must be lower case as well. With encoder.onnx and
// encoder.int8.onnx present, the int8 file wins in whichever order the folder lists them, because
// the plain name is only remembered while the search goes on. An unreadable folder gives nullopt,
// the same as no match.
std::optional<fs::path> find_onnx(const fs::path& dir, std::string_view needle) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> first;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = lower(it->path().filename().string());
    if (!ends_with(name, ".onnx") || name.find(needle) == std::string::npos) continue;
    if (name.find("int8") != std::string::npos) return it->path();
    if (!first) first = it->path();
  }
  return first;
}

// Serves both as the test for an installed model and as the check of a freshly unpacked one.
// Encoder, decoder and tokens are required, and the first one missing decides the error text. It
// goes by file names and does not open the models.
Result<ModelFiles> scan_model_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return err("папка модели не найдена: " + dir.string());
  ModelFiles files;
  auto encoder = find_onnx(dir, "encoder");
  if (!encoder) return err("в " + dir.string() + " нет *encoder*.onnx");
  auto decoder = find_onnx(dir, "decoder");
  if (!decoder) return err("в " + dir.string() + " нет *decoder*.onnx");
  files.encoder = *encoder;
  files.decoder = *decoder;
  // The exact name tokens.txt wins; otherwise the first listed .txt whose name contains "tokens"
  // is taken, for example a prefixed one such as small-tokens.txt.
  if (regular_file(dir / "tokens.txt")) {
    files.tokens = dir / "tokens.txt";
  } else {
    std::optional<fs::path> tokens;
    fs::directory_iterator it(dir, ec), end;
    if (!ec) {
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = lower(it->path().filename().string());
        if (ends_with(name, ".txt") && name.find("tokens") != std::string::npos) {
          tokens = it->path();
          break;
        }
      }
    }
    if (!tokens) return err("в " + dir.string() + " нет tokens.txt");
    files.tokens = *tokens;
  }
  // A missing joiner is not an error; the empty optional tells the caller which kind of model this
  // is.
  files.joiner = find_onnx(dir, "joiner");
  return files;
}

std::string mib_text(std::uint64_t bytes) {
  char buf[64];
  // Rounds to whole mebibytes: 233832448 bytes divided by 1048576 prints as "223".
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// ---------------------------------------------------------------- download

namespace {

const char* canonical_reason(long code) {
  static const std::map<long, const char*> reasons = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A code outside the table gives null, and status_text then shows the number alone: 404 becomes
  // "404 Not Found", 599 stays "599".
  auto it = reasons.find(code);
  return it == reasons.end() ? nullptr : it->second;
}

std::string status_text(long code) {
  std::string s = std::to_string(code);
  if (const char* r = canonical_reason(code)) s += std::string(" ") + r;
  return s;
}

// State of one download, shared between download_file and the libcurl write callback. The pointers
// are borrowed from download_file's caller and frame, so a Transfer must not outlive that call.
// Whoever sets failure also returns false, which stops the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const fs::path* part = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t step = 0;
  const ProgressReport* report = nullptr;

  bool started = false;  // status and length checked, part created
  bool created = false;  // part exists on disk and must go on failure
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t last_reported = 0;
  // Stays 0 when the server sends no length, so progress receivers see 0 for an unknown total.
  std::uint64_t total = 0;
  // Kept apart from total so that a declared length of 0 can be told from no declaration at all.
  std::optional<std::uint64_t> declared;
  std::optional<std::string> failure;  // our own failure, which ends the transfer

  // Steps that run once the final response's headers are in: status, the
  // declared length, then the part file.
  bool begin() {
    // Set before any check, so begin runs once per download even when it fails.
    started = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Comes before the part file is opened, so an error page is never saved as a model and an
    // older part file is left alone.
    if (code < 200 || code > 299) {
      failure = "сервер моделей ответил " + status_text(code);
      return false;
    }
    // libcurl reports -1 when the length is unknown; the cap is then enforced only by the running
    // count in take.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      declared = static_cast<std::uint64_t>(length);
      if (*declared > cap) {
        failure = "сервер объявил файл размером больше допустимого (" + mib_text(cap) + " МБ)";
        return false;
      }
      total = *declared;
    }
    std::error_code ec;
    if (part->has_parent_path()) {
      fs::create_directories(part->parent_path(), ec);
      if (ec) {
        failure = os_error_text(ec);
        return false;
      }
    }
    // Set before open, so a failed open is cleaned up too. If a link sits at that path, O_NOFOLLOW
    // makes open fail and the later removal deletes the link itself, not its target.
    created = true;  // from here on a failure removes the part file
    // An old part file is replaced; a link in its place is never followed.
    fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = os_error_text(errno);
      return false;
    }
    return true;
  }

  bool take(const char* data, std::size_t n) {
    // The first body data triggers begin. libcurl does not pass on the bodies of redirects it
    // follows, so the status seen here belongs to the final response.
    if (!started && !begin()) return false;
    if (n == 0) return true;
    std::uint64_t next = written + n;
    // Unsigned addition wraps on overflow, so a sum smaller than the old count reveals it before
    // the cap comparison could be misled.
    if (next < written) {
      failure = "размер загрузки вышел за пределы u64";
      return false;
    }
    // Tested before writing, so the part file never grows past the cap; a file of exactly cap
    // bytes is accepted.
    if (next > cap) {
      failure = "загрузка превысила допустимый размер (" + mib_text(cap) + " МБ)";
      return false;
    }
    if (auto w = write_all(fd, data, n); !w) {
      failure = w.error();
      return false;
    }
    written = next;
    // Reports once at least step bytes have gathered since the last report. With a 2 MiB step and
    // 512 KiB chunks that is every fourth chunk. A remainder shorter than step is not reported
    // here; the caller announces the final count.
    std::uint64_t since = written > last_reported ? written - last_reported : 0;
    if (since >= step) {
      last_reported = written;
      if (*report) (*report)(written, total);
    }
    return true;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  // libcurl treats a return value other than the chunk size as a write error and stops.
  return t->take(data, n) ? n : 0;  // 0 aborts the transfer
}

void curl_init_once() {
  // Global libcurl setup has to precede the first handle and run once, although several pool
  // threads may start downloads together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Blocks until the transfer ends. On success the part file is complete, flushed and closed, and
// the caller may rename it.
Result<std::uint64_t> download_file(const std::string& url, const fs::path& part, std::uint64_t cap,
                                    std::uint64_t step, const ProgressReport& report, const DownloadLimits& limits) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return err("не удалось подготовить загрузку: curl_easy_init failed");
  // Frees the handle on every return below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(curl, curl_easy_cleanup);

  Transfer t;
  t.curl = curl;
  t.part = &part;
  t.cap = cap;
  t.step = step;
  t.report = &report;

  // libcurl writes here during the transfer, so the buffer must live until the handle is done. It
  // starts empty so that the code below can tell whether a detailed message was given.
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool secure = url.rfind("https://", 0) == 0;
  // libcurl takes whole seconds here, so the time-out is rounded up and kept at 1 or more: 60000
  // ms gives 60, 1500 ms gives 2, 0 gives 1.
  long read_secs = std::max<long>(1, static_cast<long>((limits.read_timeout.count() + 999) / 1000));
  CURLcode setup = CURLE_OK;
  // Keeps the first setup error, so one check after the whole list is enough.
  auto opt = [&](CURLcode c) {
    if (setup == CURLE_OK) setup = c;
  };
  opt(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
  opt(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf));
  // Keeps libcurl from using signals for time-outs, which a multi-threaded program must avoid.
  opt(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  opt(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  opt(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects));
  // A secure start never continues over plain HTTP.
  opt(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
  opt(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())));
  // No overall limit; a connection that delivers nothing for the read time-out ends.
  opt(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
  opt(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_secs));
  opt(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L));
  opt(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
  opt(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t));
  if (!limits.ca_file.empty()) opt(curl_easy_setopt(curl, CURLOPT_CAINFO, limits.ca_file.c_str()));
  if (setup != CURLE_OK) return err(std::string("не удалось подготовить загрузку: ") + curl_easy_strerror(setup));

  // Common exit for failures after the transfer has begun: closes the descriptor first, then
  // removes the part file if begin got as far as claiming it.
  auto fail = [&](std::string text) -> Result<std::uint64_t> {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (t.created) remove_quietly(part);
    return err(std::move(text));
  };

  CURLcode rc = curl_easy_perform(curl);
  // Must come before the look at rc: when take refuses data, libcurl reports just a write error,
  // which would hide the real reason.
  if (t.failure) return fail(*t.failure);
  // A body cut short of its declared length is judged by the length check below.
  if (rc != CURLE_OK && !(rc == CURLE_PARTIAL_FILE && t.declared)) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Chooses between "broken off" and "could not download". A refused connection leaves code 0,
    // and too many redirects leave a 3xx, so both count as not answered; a stall after a 200
    // counts as broken off.
    bool answered = t.started || (code >= 200 && !(code >= 300 && code < 400));
    return fail((answered ? "обрыв загрузки: " : "не удалось скачать файл: ") + why);
  }
  // With an empty body the write callback may never have run, so the status check and the creation
  // of the file happen here. A 404 without a body is caught this way.
  if (!t.started && !t.begin()) return fail(*t.failure);
  if (t.declared && t.written != *t.declared)
    return fail("файл скачан не полностью: получено " + std::to_string(t.written) + " из " +
                std::to_string(*t.declared) + " байт");
  // Flushes the data before the caller's rename gives the file its final name, and brings delayed
  // write errors to light while the part file can still be removed.
  if (::fsync(t.fd) != 0) return fail(os_error_text(errno));
  if (::close(t.fd) != 0) {
    // Cleared so that fail does not close the number a second time, when it might already belong
    // to another thread's file.
    t.fd = -1;
    return fail(os_error_text(errno));
  }
  t.fd = -1;
  return t.written;
}

// ---------------------------------------------------------------- unpacking

VoidResult extract_tar_bz2(const fs::path& archive_path, const fs::path& dest, std::uint64_t cap) {
  TarUnpackOptions options;
  options.compression = TarCompression::bzip2;
  options.cap = cap;
  options.max_entries = kMaxArchiveEntries;
  return unpack_tar(archive_path, dest, options);
}

// ---------------------------------------------------------------- commands

Json progress_payload(const std::optional<std::string>& id, const char* phase, std::uint64_t received,
                      std::uint64_t total, const std::optional<std::string>& message) {
  // The id key is left out when there is none, while message is always present and is null without
  // a text.
  Json p = Json::object();
  if (id) p["id"] = *id;
  p["phase"] = phase;
  p["received"] = received;
  p["total"] = total;
  p["message"] = message ? Json(*message) : Json(nullptr);
  return p;
}

namespace local_stt {
void emit_progress(fw::App& app, const Json& payload) { app.emit("local-stt:progress", payload); }
}  // namespace local_stt
namespace diarize {
void emit_progress(fw::App& app, const Json& payload) { app.emit("diarize:progress", payload); }
}  // namespace diarize
namespace qdetect {
void emit_progress(fw::App& app, const Json& payload) { app.emit("qdetect:progress", payload); }
}  // namespace qdetect

// A normal run emits download events, then extract, then ready. Errors before the failed helper
// exists, such as an unknown id, are returned without an event; later ones are both emitted and
// returned.
VoidResult install_speech_model(fw::App& app, const std::string& id, const ModelSources& sources,
                                const DownloadLimits& limits) {
  // The lookup must precede any use of id in a path: only an id that equals a catalog row gets
  // through, so a caller's text cannot choose another folder.
  const CatalogEntry* entry = catalog_entry(id);
  if (!entry) return err("неизвестная модель «" + id + "»");
  auto root = models_root(app);
  if (!root) return err(root.error());
  fs::path dest = *root / id;
  auto emit = [&](const char* phase, std::uint64_t received, std::uint64_t total,
                  const std::optional<std::string>& message = std::nullopt) {
    local_stt::emit_progress(app, progress_payload(id, phase, received, total, message));
  };
  if (scan_model_dir(dest)) {
    emit("ready", 0, 0);
    return {};
  }
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return err(os_error_text(ec));

  auto failed = [&](std::string text) -> VoidResult {
    emit("error", 0, 0, text);
    return err(std::move(text));
  };

  fs::path part = *root / (id + ".tar.bz2.part");
  // Leaves 64 MiB of room above the catalog size: 159 gives a cap of 223 MiB.
  std::uint64_t cap = (entry->size_mb + 64ULL) * kMiB;
  auto written = download_file(
      sources.releases + entry->path, part, cap, 2 * kMiB,
      [&](std::uint64_t received, std::uint64_t total) { emit("download", received, total); }, limits);
  if (!written) return failed(written.error());
  emit("extract", *written, *written);

  fs::path work = *root / (id + ".extracting");
  // symlink_status looks at the entry itself, so even a dangling link left at this path is
  // noticed. Remains of an interrupted run are cleared so they cannot mix with the new files.
  if (fs::exists(fs::symlink_status(work, ec))) {
    fs::remove_all(work, ec);
    if (ec) return failed(os_error_text(ec));
  }
  // The unpacked total may reach twice the catalog size plus 128 MiB: 159 gives 446 MiB.
  VoidResult unpacked = extract_tar_bz2(part, work, entry->size_mb * 2ULL * kMiB + 128 * kMiB);
  // The archive is dropped whether or not unpacking worked, so a retry downloads it again.
  remove_quietly(part);
  if (!unpacked) {
    remove_all_quietly(work);
    return failed(unpacked.error());
  }
  // Checked in the work folder, before anything at dest is removed.
  if (!scan_model_dir(work)) {
    remove_all_quietly(work);
    return failed("архив распакован, но файлы модели не найдены — попробуйте скачать заново");
  }
  // Whatever is at dest failed the scan at the start. It has to go, because a directory cannot be
  // renamed onto one that is not empty.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    fs::remove_all(dest, ec);
    if (ec) return failed(os_error_text(ec));
  }
  fs::rename(work, dest, ec);
  if (ec) {
    std::string text = os_error_text(ec);
    remove_all_quietly(work);
    return failed(text);
  }
  emit("ready", *written, *written);
  return {};
}

// There is no archive step: a regular file under the final name counts as installed. The models
// folder need not exist beforehand, since the download creates the parent of the part file.
VoidResult install_speaker_model(fw::App& app, const ModelSources& sources, const DownloadLimits& limits) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  fs::path final_path = *root / kSpeakerModelFile;
  auto emit = [&](const char* phase, std::uint64_t received, std::uint64_t total,
                  const std::optional<std::string>& message = std::nullopt) {
    diarize::emit_progress(app, progress_payload(std::nullopt, phase, received, total, message));
  };
  if (regular_file(final_path)) {
    emit("ready", 0, 0);
    return {};
  }
  auto failed = [&](std::string text) -> VoidResult {
    emit("error", 0, 0, text);
    return err(std::move(text));
  };
  fs::path part = *root / kSpeakerModelPart;
  auto written = download_file(
      sources.releases + std::string(kSpeakerModelPath), part, kSpeakerModelCap, kMiB,
      [&](std::uint64_t received, std::uint64_t total) { emit("download", received, total); }, limits);
  if (!written) return failed(written.error());
  std::error_code ec;
  fs::rename(part, final_path, ec);
  if (ec) return failed(os_error_text(ec));
  emit("ready", *written, *written);
  return {};
}

// Installs two files one after the other and skips those already in place, so a retry after the
// second failed fetches only that one. The byte counts start again for each file, and a single
// ready event follows when both are there.
VoidResult install_qdetect_model(fw::App& app, const ModelSources& sources, const DownloadLimits& limits) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  auto emit = [&](const char* phase, std::uint64_t received, std::uint64_t total,
                  const std::optional<std::string>& message = std::nullopt) {
    qdetect::emit_progress(app, progress_payload(std::nullopt, phase, received, total, message));
  };
  struct File {
    const char* final_name;
    const char* part_name;
    std::string_view path;
    std::uint64_t cap;
  };
  const File files[] = {
      {kQdetectTokenizerFile, kQdetectTokenizerPart, kQdetectTokenizerPath, kQdetectTokenizerCap},
      {kQdetectModelFile, kQdetectModelPart, kQdetectModelPath, kQdetectModelCap},
  };
  for (const File& f : files) {
    fs::path final_path = *root / f.final_name;
    if (regular_file(final_path)) continue;
    fs::path part = *root / f.part_name;
    auto written = download_file(
        sources.hub + std::string(f.path), part, f.cap, kMiB,
        [&](std::uint64_t received, std::uint64_t total) { emit("download", received, total); }, limits);
    // Collects a download or rename error for one shared exit; empty means this file succeeded.
    std::string failure;
    if (!written) {
      failure = written.error();
    } else {
      std::error_code ec;
      fs::rename(part, final_path, ec);
      if (ec) failure = os_error_text(ec);
    }
    if (!failure.empty()) {
      emit("error", 0, 0, failure);
      return err(failure);
    }
  }
  emit("ready", 0, 0);
  return {};
}

namespace {
// Turns success without a value into JSON null for the command's reply and passes an error on
// unchanged.
Result<Json> null_or(VoidResult r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}
}  // namespace

// All three commands run on the blocking pool because a download holds its thread until it ends
// and has no overall time limit. The sources are read anew at each call, so an override set after
// registration still takes effect.
void register_download_commands(Dispatcher& d) {
  d.bind("local_stt_download", {[](CommandCall& c) {
                                  return null_or(
                                      install_speech_model(c.app, c.args.str("id"), model_sources()));
                                },
                                {},
                                Runner::blocking_pool});
  d.bind("diarize_download",
         {[](CommandCall& c) { return null_or(install_speaker_model(c.app, model_sources())); },
          {},
          Runner::blocking_pool});
  d.bind("qdetect_download",
         {[](CommandCall& c) { return null_or(install_qdetect_model(c.app, model_sources())); },
          {},
          Runner::blocking_pool});
}

}  // namespace vantorel
