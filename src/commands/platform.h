#pragma once
// What the pages learn about the machine: whether native recording can run
// here, the permission states and their settings, and the two permission
// commands. On Linux native recording needs an X server with MIT-SHM, RandR
// and XFixes, a PulseAudio server that answers and the libx264 encoder; no
// permission prompt exists for either screen or microphone.
#include <string>
#include <vector>

#include "util/json.h"

namespace vantorel {

class Dispatcher;

inline constexpr char kScreenSettingsUrl[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr char kMicrophoneSettingsUrl[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

struct RecordingCapability {
  bool x_server = false;
  bool shm = false;
  bool randr = false;
  bool xfixes = false;
  bool pulse = false;
  bool h264 = false;

  bool available() const { return x_server && shm && randr && xfixes && pulse && h264; }
  // What is missing, one Russian phrase each, in a fixed order.
  std::vector<std::string> problems() const;
};

// Asks the X server, the sound server and FFmpeg; any thread, a few
// milliseconds when everything answers, at most about two seconds when the
// sound server hangs.
RecordingCapability probe_recording_capability();

// Whether native recording is possible here. False on any failure to find out.
bool native_recording_possible();

// `PlatformInfo` from the facts given.
Json platform_info_json(bool native_recording, bool screen_capture_allowed);

void register_platform_commands(Dispatcher& d);

}  // namespace vantorel
