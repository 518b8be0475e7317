/*
 * Checks a user's bug report locally, posts it as one JSON row to a REST backend and then uploads
 * its screenshots one at a time. The command handler runs check, looks up the backend and calls
 * send, which checks again and keeps the image bytes it has just read. The row goes first and its
 * id names the folder of the uploads, so a failed upload leaves a report that is already filed.
 * The requests pass through attempt, which tells a refusal by the server from a failure to get a
 * reply. The only shared mutable state is the backend override, guarded by backend_mu.
 */
#include "commands/bugreport.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/app.h"
#include "lib/dispatcher.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/url.h"
#include "util/utf8.h"

namespace vantorel::bugreport {

namespace fs = std::filesystem;

namespace {

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, which gives code points
// for valid text: "Имя" is 6 bytes and counts as 3.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Changes A-Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay intact.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Expects the extension in lower case without its dot; nullptr means the format is not accepted,
// and check relies on that.
const char* content_type_of(const std::string& ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return nullptr;
}

std::string new_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  // The text form of a UUID is 36 characters plus the terminating zero.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::string os_release_value(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line and be followed by "=", so "NAME" matches neither PRETTY_NAME=
    // nor a longer key that begins with NAME.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    // Strips one pair of matching quotes. The size test keeps a lone quote character from being
    // taken for both ends of a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

// Outcome of one request with its retries: empty on success, else the message.
struct Attempted {
  bool ok = false;
  // Set when a reply came with a status outside 200-299. When both this and `ok` are false, no
  // attempt got a reply and `text` holds the last transport message.
  bool refused = false;
  int status = 0;
  std::string text;  // the transport's text, or the first 200 characters of the refusal
};

// Reports through its out parameters: `status` is written only when a reply head arrived,
// `failure` only when none did.
std::string read_reply_text(const http::Request& r, int& status, std::optional<http::Failure>& failure) {
  std::string buffer;
  http::Handlers h;
  h.on_data = [&](std::string_view chunk) {
    // The buffer never grows past the cap, so this subtraction cannot wrap. With 10'000 bytes
    // held, a chunk of 10'000 adds only 6'384 and the handler returns false.
    std::size_t room = kReplyTextCap - buffer.size();
    buffer.append(chunk.substr(0, room));
    return buffer.size() < kReplyTextCap;
  };
  http::Outcome out = http::perform(r, h);
  // A head is enough to count as a reply. A body cut at the cap or broken off later is no failure
  // here, so the status decides and the request is not repeated.
  if (!out.head) {
    failure = out.failure.value_or(http::Failure{http::FailureKind::send, "no reply", false});
    return "";
  }
  status = out.head->status;
  // The cap can cut a multi-byte character in half, and the text may later be quoted in a message
  // to the user.
  return utf8_lossy(buffer);
}

Attempted attempt(const http::Request& r, const SendOptions& options) {
  Attempted a;
  for (int k = 0; k < 3; ++k) {
    int status = 0;
    std::optional<http::Failure> failure;
    std::string text = read_reply_text(r, status, failure);
    // Any reply ends the loop, good or bad; only a missing reply leads to another round.
    if (!failure) {
      if (status >= 200 && status <= 299) {
        a.ok = true;
        return a;
      }
      a.refused = true;
      a.status = status;
      a.text = std::string(utf8_prefix(text, 200));
      return a;
    }
    a.text = failure->message;
    // With the default first_wait this pauses 2 seconds, then 4. After the third try there is no
    // pause, as nothing follows it.
    if (k < 2) std::this_thread::sleep_for(options.first_wait * (k + 1));
  }
  return a;
}

http::Request backend_request(const Backend& b, std::string url, std::string content_type, std::string body,
                              const SendOptions& options) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"apikey", b.key},
               {"Authorization", "Bearer " + b.key},
               {"Content-Type", std::move(content_type)},
               {"Prefer", "return=minimal"}};
  r.body = std::move(body);
  r.connect_timeout = std::chrono::seconds(15);
  r.timeout = options.timeout;
  // With redirects off, the key in the headers goes to no address but the one given.
  r.max_redirects = 0;
  return r;
}

}  // namespace

// Either pointer may be null, which is what std::getenv returns for an unset variable. Each
// rejected input gives the same message, that sending is not set up.
Result<Backend> backend_from(const char* url, const char* key) {
  const char* missing = "Отправка отчётов не настроена в этой установке.";
  // The key goes into two request headers: a control character in it is no key.
  if (!url || !key || !*key || has_control_characters(key)) return err(missing);
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https" || !parsed->has_host() || !parsed->username.empty() ||
      !parsed->password.empty() || parsed->query || parsed->fragment)
    return err(missing);
  std::string base = parsed->text();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Backend{base, key};
}

namespace {
// Guards backend_override, which is read and replaced through backend and
// override_backend_for_tests.
std::mutex backend_mu;
std::optional<Backend> backend_override;
}  // namespace

Result<Backend> backend() {
  {
    std::lock_guard lk(backend_mu);
    if (backend_override) return *backend_override;
  }
  // The environment is read on each call, and nothing is cached between reports.
  return backend_from(std::getenv("VANTOREL_BACKEND_URL"), std::getenv("VANTOREL_BACKEND_ANON_KEY"));
}

void override_backend_for_tests(std::optional<Backend> backend) {
  std::lock_guard lk(backend_mu);
  backend_override = std::move(backend);
}

// The limit is inclusive and counts characters, not bytes: a text of exactly `limit` characters
// passes.
VoidResult ensure_char_limit(std::string_view label, std::string_view text, std::size_t limit) {
  if (char_count(text) > limit)
    return err(std::string(label) + " слишком длинное (максимум " + std::to_string(limit) + " символов).");
  return {};
}

// `ext` must be in lower case without a dot. A short input makes substr(0, n) return a shorter
// view that simply compares unequal, but substr(8, 4) would throw below 8 bytes, so the size test
// for webp has to come first.
bool has_image_signature(std::string_view bytes, std::string_view ext) {
  if (ext == "png") return bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
  if (ext == "jpg" || ext == "jpeg") return bytes.substr(0, 3) == "\xFF\xD8\xFF";
  if (ext == "webp") return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
  return false;
}

// Builds a line such as "system version · processor · 16 GB" from whichever parts can be found
// out.
std::string hardware_summary() {
  std::vector<std::string> parts;
  std::string name = os_release_value("NAME");
  if (name.empty()) name = "linux";
  parts.push_back(std::string(trim_unicode(name + " " + os_release_value("VERSION_ID"))));
  std::string brand;
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) != 0) continue;
      auto colon = line.find(':');
      if (colon != std::string::npos) brand = std::string(trim_unicode(line.substr(colon + 1)));
      break;
    }
  }
  // On some architectures /proc/cpuinfo has no "model name" line; the machine name from uname,
  // such as aarch64, stands in for it.
  if (brand.empty()) {
    utsname u{};
    brand = ::uname(&u) == 0 ? u.machine : "";
  }
  parts.push_back(brand);
  struct sysinfo si{};
  if (::sysinfo(&si) == 0) {
    // totalram is counted in units of mem_unit, so the product gives bytes. 16'700'000'000 bytes
    // divided by 1'073'741'824 is about 15.55 and is shown as "16 GB".
    double bytes = static_cast<double>(si.totalram) * si.mem_unit;
    parts.push_back(std::to_string(static_cast<long long>(std::round(bytes / 1073741824.0))) + " GB");
  }
  std::string out;
  for (const auto& p : parts) {
    // An unknown processor leaves an empty part; skipping it avoids two separators in a row.
    if (p.empty()) continue;
    if (!out.empty()) out += " \xC2\xB7 ";
    out += p;
  }
  return out;
}

// Stops at the first problem. On success it returns the very bytes it examined, so what is
// uploaded is what passed, even if the file changes afterwards.
Result<std::vector<Attachment>> check(const Report& report) {
  std::string message(trim_unicode(report.message));
  if (message.empty()) return err("Опишите проблему хотя бы одной строкой.");
  if (auto r = ensure_char_limit("Описание", message, 20000); !r) return err(r.error());
  if (auto r = ensure_char_limit("Имя отправителя", trim_unicode(report.reporter), 512); !r) return err(r.error());
  if (report.diagnostics)
    if (auto r = ensure_char_limit("Диагностика", *report.diagnostics, 64000); !r) return err(r.error());
  if (report.attachments.size() > kMaxAttachments)
    return err("Можно прикрепить не больше " + std::to_string(kMaxAttachments) + " скриншотов.");
  std::vector<Attachment> out;
  for (std::size_t i = 0; i < report.attachments.size(); ++i) {
    fs::path path(report.attachments[i]);
    std::string file = path.filename().string();
    // A file name that is not valid UTF-8 is replaced by a general word, since it would otherwise
    // spoil the message text.
    std::string shown = !file.empty() && !utf8_error(file) ? file : "скриншот";
    std::string ext = path.extension().string();
    // extension() keeps the dot, so "a." yields "." and a size below 2 means that no letters
    // follow it.
    if (ext.size() < 2 || utf8_error(ext)) return err("У файла «" + shown + "» нет расширения изображения.");
    ext = ascii_lower(ext.substr(1));
    const char* type = content_type_of(ext);
    if (!type) return err("«" + shown + "» — не PNG, JPG или WebP.");
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file is accepted.
    auto st = fs::status(path, ec);
    if (ec) return err("Не удалось открыть «" + shown + "»: " + ec.message());
    if (!fs::is_regular_file(st)) return err("«" + shown + "» не является файлом.");
    auto size = fs::file_size(path, ec);
    if (ec) return err("Не удалось открыть «" + shown + "»: " + ec.message());
    if (size > kMaxFileBytes) return err("«" + shown + "» больше 15 МБ.");
    std::ifstream in(path, std::ios::binary);
    if (!in) return err("Не удалось прочитать «" + shown + "»: " + std::strerror(errno));
    std::string bytes;
    // One byte of room beyond the limit reveals a file that grew after file_size was taken: the
    // read then yields more than kMaxFileBytes and is refused below.
    bytes.resize(kMaxFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only bad() counts as an error and gcount gives the true length.
    if (in.bad()) return err("Не удалось прочитать «" + shown + "»: " + std::strerror(errno));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes) return err("«" + shown + "» больше 15 МБ.");
    if (!has_image_signature(bytes, ext))
      return err("«" + shown + "» имеет расширение изображения, но не является " + ext + "-файлом.");
    // The stored name comes from the position and the checked extension, not from the user's file
    // name. A second attachment "My Screen.PNG" becomes "screenshot-2.png", which keeps names
    // unique within a report and plain in the upload URL.
    out.push_back({"screenshot-" + std::to_string(i + 1) + "." + ext, std::move(bytes), type});
  }
  return out;
}

Result<std::string> send(fw::App& app, const Report& report, const Backend& b, const SendOptions& options) {
  auto prepared = check(report);
  if (!prepared) return err(prepared.error());
  std::string reporter(trim_unicode(report.reporter));
  std::string hardware = hardware_summary();
  // The id is made here because the upload paths need it and "return=minimal" asks the server not
  // to send the row back. Retries post the same body, so they repeat the same id.
  std::string id = new_id();
  Json row = Json::object();
  row["id"] = id;
  row["app_version"] = "vantorel " + app.context().version;
  row["message"] = std::string(trim_unicode(report.message));
  // Diagnostics of nothing but whitespace are stored as null; otherwise they are sent untrimmed.
  bool has_logs = report.diagnostics && !trim_unicode(*report.diagnostics).empty();
  row["logs"] = has_logs ? Json(*report.diagnostics) : Json();
  row["machine"] = reporter.empty() ? hardware : reporter + " \xC2\xB7 " + hardware;

  auto sent = attempt(backend_request(b, b.base + "/rest/v1/bug_reports", "application/json", row.dump(), options),
                      options);
  if (!sent.ok && sent.refused)
    return err("Сервер не принял отчёт (HTTP " + http::status_text(sent.status) + "). " + sent.text);
  if (!sent.ok) return err("Не удалось отправить — проверьте интернет и попробуйте ещё раз. (" + sent.text + ")");

  // The first failed upload ends the loop and the later screenshots are not tried. The result is
  // then an error, but its message carries the id because the row already exists.
  for (auto& a : *prepared) {
    auto up = attempt(backend_request(b, b.base + "/storage/v1/object/bugreports/" + id + "/" + a.stored_name,
                                      a.content_type, std::move(a.bytes), options),
                      options);
    if (up.ok) continue;
    std::string why = up.refused ? "Сервер не принял " + a.stored_name + " (HTTP " + http::status_text(up.status) +
                                       "). " + up.text
                                 : "Не удалось загрузить " + a.stored_name + ": " + up.text;
    return err("Отчёт " + id + " отправлен, но скриншот не загрузился. " + why);
  }
  return id;
}

void register_bugreport_commands(Dispatcher& d) {
  Binding b;
  // attempt sleeps between tries and each request may run up to its time-out, so this must not
  // occupy a thread that has to stay responsive.
  b.runner = Runner::blocking_pool;
  b.handler = [](CommandCall& c) -> Result<Json> {
    Report r;
    r.message = c.args.str("message");
    r.reporter = c.args.str("reporter");
    r.diagnostics = c.args.opt_str("diagnostics");
    // get<std::string> throws on any other JSON type; the validator below is what rules that out.
    for (const auto& p : c.args.json("attachments")) r.attachments.push_back(p.get<std::string>());
    // Local checks come first, so an invalid report fails the same way on any installation.
    if (auto checked = check(r); !checked) return err(checked.error());
    auto target = backend();
    if (!target) return err(target.error());
    auto id = send(c.app, r, *target);
    if (!id) return err(id.error());
    return Json(*id);
  };
  // Every path must be a string; anything else is answered like any argument of the wrong type.
  b.validators["attachments"] = [](const Json& list) -> std::optional<std::string> {
    for (const auto& item : list)
      if (!item.is_string()) return invalid_type_reason(item, "a string");
    return std::nullopt;
  };
  d.bind("send_bug_report", b);
}

}  // namespace vantorel::bugreport
