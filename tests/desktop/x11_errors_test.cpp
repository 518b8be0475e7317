// X errors on our own connections stay on them: neither GDK's handler (which
// ends the process on an error it did not expect) nor Xlib's default one ever
// sees them. Shown with a bad request inside a GTK process, and with a screen
// mode change in the middle of a recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/x11_connection.h"  // after gtest: Xlib defines None and Bool
#include "util/json.h"
#include "../support/private_x.h"
#include "../support/shell.h"

#include <gtk/gtk.h>

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

std::string sh(const std::string& cmd) { return vt_test::shell_output(cmd); }

}  // namespace

TEST(X11Errors, ABadRequestOnOurConnectionIsKeptInsideAGtkProcess) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));  // installs GDK's process-wide error handler
  auto dpy = x11::connect_display();
  ASSERT_TRUE(dpy.ok()) << dpy.error();
  Display* d = dpy->get();
  EXPECT_EQ(x11::take_error(d), 0);
  XMapWindow(d, 0x1234567);  // no such window
  EXPECT_EQ(x11::take_error(d), BadWindow);
  EXPECT_EQ(x11::take_error(d), 0) << "an error is taken once";
  // Only the first error between two takes is kept.
  XMapWindow(d, 0x1234567);
  XFreePixmap(d, 0x1234568);
  EXPECT_EQ(x11::take_error(d), BadWindow);
}

TEST(X11Errors, ARecordingGoesOnThroughAScreenModeChange) {
  // A server of its own, so changing its screen size disturbs no other test.
  vt_test::PrivateXServer x({"-screen", "0", "1280x720x24", "+extension", "RANDR"});
  ASSERT_TRUE(x.up()) << x.log();
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vt-xerr-" + std::to_string(rd()));
  fs::create_directories(dir / "videos");
  fs::create_directories(dir / "data/com.vantorel.desktop");
  std::ofstream(dir / "data/com.vantorel.desktop/settings.json") << Json{{"recordingsDir", (dir / "videos").string()}}.dump();
  const std::string env = "DISPLAY=" + x.display() + " XDG_DATA_HOME=" + dir.string() + "/data XDG_STATE_HOME=" +
                          dir.string() + "/state XDG_CONFIG_HOME=" + dir.string() + "/config ";
  // The screen shrinks under the recorded rectangle for a second, then comes
  // back. The times count from the recording's start, whose manifest appears
  // once it runs (the start waits for the sound sources' first data).
  const std::string manifest = (dir / "data/com.vantorel.desktop/recordings-meta/take.json").string();
  const std::string script =
      "export DISPLAY=" + x.display() + "; (echo 'native_recording_start {\"request\":{\"fps\":30,\"maxWidth\":1280,\"maxHeight\":720,"
      "\"quality\":\"standard\",\"fileStem\":\"take\"}}'; "
      "for i in $(seq 1200); do [ -e '" + manifest + "' ] && break; sleep 0.1; done; sleep 1.5; "
      "xrandr --fb 800x600 >/dev/null 2>&1; sleep 1; xrandr --fb 1280x720 >/dev/null 2>&1; sleep 1; "
      "echo 'native_recording_stop {}') | " +
      env + VANTOREL_CLI + " run; echo \"exit=$?\"";
  const std::string out = sh(script);
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("X Error"), std::string::npos) << out.substr(0, 2000);
  Json stopped;
  for (std::size_t pos = 0; pos < out.size();) {
    auto nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    if (auto j = parse_json(out.substr(pos, nl - pos)); j && j->contains("result") && (*j)["result"].contains("completed"))
      stopped = (*j)["result"];
    pos = nl + 1;
  }
  ASSERT_TRUE(stopped.is_object()) << out.substr(0, 2000);
  EXPECT_EQ(stopped["completed"], true) << stopped.dump();
  // The picture goes on to the stop, 3.5 s after the manifest: a recording
  // that broke at the mode change would end 1.5 s in. The still screen is
  // written a frame a second, so the length, not the frame count, tells.
  const std::string seconds = sh("ffprobe -v error -select_streams v:0 -show_entries stream=duration "
                                 "-of csv=p=0 '" + stopped["path"].get<std::string>() + "'");
  EXPECT_GT(std::atof(seconds.c_str()), 3.0) << seconds;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
