/*
 * Builds log lines and appends them to one file in the application's log folder. Messages reach
 * log_line, which drops them when no folder is set, and then log_line_in, which rotates, stamps
 * and writes under a process-wide lock. Text from a page first passes through ui_log_message, so
 * that it stays on one line. The two bound commands give pages that path and the log's location.
 */
#include "commands/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "framework/app.h"
#include "lib/dispatcher.h"

namespace vantorel {

namespace fs = std::filesystem;

// UTC through gmtime_r, which fills the caller's own struct instead of a shared one. -5 is raised
// to 0 and gives "1970-01-01 00:00:00Z".
std::string log_timestamp(std::int64_t secs) {
  if (secs < 0) secs = 0;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void log_line_in(const fs::path& dir, std::string_view message) {
  // Rotation and the append happen under one lock, so two threads never both
  // rotate and no line lands in a file that is being renamed away.
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path file = dir / "vantorel.log";
  auto size = fs::file_size(file, ec);
  // A file of exactly 2,097,152 bytes still takes the line; one byte more rotates it first. The
  // rename replaces the previous vantorel.log.1, and if it fails the line goes to the oversized
  // file. A missing file sets `ec` and skips rotation.
  if (!ec && size > kLogRotateBytes) {
    fs::path rotated = dir / "vantorel.log.1";
    fs::rename(file, rotated, ec);
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line = log_timestamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  line += ' ';
  line += message;
  line += '\n';
  // One write per line keeps lines whole across processes too.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::optional<fs::path> log_path(const fw::App& app) {
  const auto& dir = app.paths().log_dir;
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Unlike log_line_in, which ignores this error and tries to open the file anyway, a folder that
  // cannot be made yields nullopt here.
  if (ec) return std::nullopt;
  return dir / "vantorel.log";
}

void log_line(const fw::App& app, std::string_view message) {
  if (app.paths().log_dir.empty()) return;
  log_line_in(app.paths().log_dir, message);
}

void log_start(const fw::App& app) {
  utsname u{};
  std::string os = "linux", arch = "x86_64";
  if (::uname(&u) == 0) {
    os = u.sysname;
    for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    arch = u.machine;
  }
  log_line(app, "[start] " + app.context().product_name + " v" + app.context().version + " on " + os + " " + arch);
}

std::string ui_log_message(std::string_view message) {
  // Cut at 500 code points, never inside a UTF-8 sequence.
  size_t end = 0, chars = 0;
  while (end < message.size() && chars < kUiLogChars) {
    unsigned char c = static_cast<unsigned char>(message[end]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so 3 bytes. A stray continuation byte
    // counts as one character, so the loop moves on.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the message is dropped.
    if (end + len > message.size()) break;
    end += len;
    ++chars;
  }
  std::string out = "[ui] ";
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Doubling the backslash keeps a typed "\n" distinct from an escaped line break.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // U+2028 and U+2029 end lines in some readers too.
  for (const char* sep : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    // The search can resume at `pos` because the ASCII replacement never contains the separator.
    for (size_t pos = out.find(sep); pos != std::string::npos; pos = out.find(sep, pos))
      out.replace(pos, 3, sep[2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
  return out;
}

void register_logging_commands(Dispatcher& d) {
  d.bind("log_event", {[](CommandCall& c) -> Result<Json> {
           log_line(c.app, ui_log_message(c.args.str("message")));
           return Json(nullptr);
         }});
  d.bind("log_file_path", {[](CommandCall& c) -> Result<Json> {
           auto p = log_path(c.app);
           if (!p) return Json(nullptr);
           return Json(p->string());  // the JSON writer replaces bytes that are not UTF-8
         }});
}

}  // namespace vantorel
