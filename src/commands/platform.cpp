/*
 * Finds out whether this machine can record natively and answers the pages' commands about it. A
 * probe asks the X server, PulseAudio and the encoder and fills a RecordingCapability, which
 * platform_info turns into JSON together with the permission states. Nothing is cached here, so
 * platform_info probes anew on each call. Opening the sound settings starts a desktop program as a
 * detached process, and a failure to start it travels back as the command's error.
 */
#include "commands/platform.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/dispatcher.h"
#include "platform/mp4_writer.h"
#include "platform/pulse_audio.h"
#include "platform/x11_display.h"

namespace vantorel {

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Walks the colon-separated PATH and stops at the first directory where access() grants execution.
// Empty entries are skipped, so "/usr/bin::/bin" tries two directories; an unset PATH finds
// nothing.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts a program without waiting for it and without leaving a zombie: a
// child starts the grandchild and ends at once. An exec failure comes back
// through a close-on-exec pipe as the system's error text.
VoidResult spawn_detached(const std::vector<std::string>& argv) {
  int fds[2];
  // With O_CLOEXEC a successful exec closes the write end by itself, so the parent reads end of
  // file for success and an errno value for failure.
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) {
    // close() may overwrite errno, so it is saved first.
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(std::strerror(e));
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    // Once the child exits, the grandchild is orphaned and its new parent reaps it, so this
    // process never has to wait for the program.
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // execvp wants a null-terminated array of pointers; the strings stay owned by argv, which
      // must hold at least the program name.
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      int e = errno;
      ssize_t n = ::write(fds[1], &e, sizeof e);
      (void)n;
      ::_exit(127);
    }
    if (grandchild < 0) {
      int e = errno;
      ssize_t n = ::write(fds[1], &e, sizeof e);
      (void)n;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  // The parent's own write end must be closed by now, or this read would never see end of file.
  while ((n = ::read(fds[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  // A whole int is the errno of a failed fork or exec; zero bytes mean the program was started.
  if (n == static_cast<ssize_t>(sizeof e)) return err(std::strerror(e));
  return {};
}

VoidResult open_sound_input_settings() {
  if (on_path("pavucontrol")) return spawn_detached({"pavucontrol", "--tab=4"});
  if (on_path("gnome-control-center")) return spawn_detached({"gnome-control-center", "sound"});
  return err("не найдена программа настройки звука (pavucontrol или gnome-control-center)");
}

}  // namespace

std::vector<std::string> RecordingCapability::problems() const {
  std::vector<std::string> out;
  if (!x_server) {
    out.push_back("нет связи с X-сервером");
  } else {
    // Extensions are listed only when the server answered, as their flags mean nothing without a
    // connection. With shm and xfixes false the phrase ends in "MIT-SHM, XFixes".
    std::vector<std::string> missing;
    if (!shm) missing.push_back("MIT-SHM");
    if (!randr) missing.push_back("RandR 1.5");
    if (!xfixes) missing.push_back("XFixes");
    if (!missing.empty()) out.push_back("X-сервер не поддерживает " + join(missing, ", "));
  }
  if (!pulse) out.push_back("звуковой сервер PulseAudio не отвечает");
  if (!h264) out.push_back("нет кодировщика H.264 (libx264)");
  return out;
}

RecordingCapability probe_recording_capability() {
  RecordingCapability c;
  try {
    auto x = x11::probe_server();
    c.x_server = x.connected;
    c.shm = x.shm;
    c.randr = x.randr;
    c.xfixes = x.xfixes;
    c.pulse = pulse::server_info().ok();
    // h264 is set last, so a throw in any probe leaves it false and available() says no.
    c.h264 = Mp4Writer::h264_encoder_available();
  } catch (...) {
  }
  return c;
}

bool native_recording_possible() { return probe_recording_capability().available(); }

Json platform_info_json(bool native_recording, bool screen_capture_allowed) {
  Json screen = Json::object();
  screen["id"] = "screen-recording";
  screen["granted"] = screen_capture_allowed;
  screen["settingsUrl"] = kScreenSettingsUrl;
  Json mic = Json::object();
  mic["id"] = "microphone";
  mic["granted"] = nullptr;
  mic["settingsUrl"] = kMicrophoneSettingsUrl;
  Json j = Json::object();
  j["os"] = "linux";
  j["nativeRecording"] = native_recording;
  j["virtualCursor"] = false;
  j["translated"] = false;
  j["webviewSystemAudio"] = false;
  j["sttProvider"] = "cpu";
  j["permissions"] = Json::array({screen, mic});
  return j;
}

void register_platform_commands(Dispatcher& d) {
  d.bind("platform_info", {[](CommandCall&) -> Result<Json> {
           auto cap = probe_recording_capability();
           // An X client may read the screen without asking: being connected is the permission.
           return platform_info_json(cap.available(), cap.x_server);
         }});
  d.bind("request_permission", {[](CommandCall& c) -> Result<Json> {
           std::string id = c.args.str("id");
           if (id == "screen-recording") return Json(x11::probe_server().connected);
           if (id == "microphone") return Json(true);
           return err("unknown permission: " + id);
         }});
  d.bind("open_settings_pane", {[](CommandCall& c) -> Result<Json> {
           std::string url = c.args.str("url");
           // The address serves as an identifier compared with the two constants; it is never
           // opened.
           if (url == kMicrophoneSettingsUrl) {
             if (auto r = open_sound_input_settings(); !r) return err(r.error());
             return Json(nullptr);
           }
           if (url == kScreenSettingsUrl)
             return err("в Linux (X11) запись экрана не требует разрешения — открывать нечего");
           return err("неизвестная ссылка на системные настройки");
         }});
}

}  // namespace vantorel
