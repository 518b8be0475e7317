// Native recordings of the test desktop's screen and sound through the real
// commands in vantorel-cli: one segment, pause and resume, and the files and
// manifest they leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <random>

#include "commands/native_recording/control.h"
#include "commands/native_recording/records.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/json.h"
#include "../support/app_fixture.h"
#include "lib/run.h"
#include "../support/shell.h"

#include <pulse/pulseaudio.h>

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

std::string sh(const std::string& cmd) { return vt_test::shell_output(cmd); }

class Scratch {
 public:
  Scratch() {
    fs::create_directories(dir_ / "videos");
    // The recordings folder comes from the settings store.
    fs::create_directories(dir_ / "data/com.vantorel.desktop");
    std::ofstream(dir_ / "data/com.vantorel.desktop/settings.json")
        << Json{{"recordingsDir", "  " + (dir_ / "videos").string() + "  "}}.dump();
  }
  std::string env() const {
    const auto d = dir_.path().string();
    return "XDG_DATA_HOME=" + d + "/data XDG_STATE_HOME=" + d + "/state XDG_CONFIG_HOME=" + d + "/config ";
  }
  const fs::path& dir() const { return dir_.path(); }

  // Feeds the lines to `vantorel-cli run` and returns what it printed, one JSON per line.
  std::vector<Json> run(const std::string& script) const {
    const fs::path input = dir_ / "script.txt";
    std::ofstream(input) << script;
    std::string out = sh(env() + VANTOREL_CLI + std::string(" run < '") + input.string() + "'");
    std::vector<Json> lines;
    std::size_t pos = 0;
    while (pos < out.size()) {
      auto nl = out.find('\n', pos);
      if (nl == std::string::npos) nl = out.size();
      if (auto j = parse_json(out.substr(pos, nl - pos))) lines.push_back(*j);
      pos = nl + 1;
    }
    return lines;
  }

 private:
  vt_test::ScratchDir dir_;
};

std::vector<Json> results(const std::vector<Json>& lines) {
  std::vector<Json> r;
  for (const auto& l : lines) {
    if (l.contains("result") || l.contains("error")) r.push_back(l);
  }
  return r;
}

// Tones on both sides for `seconds`, played in the background.
void play_tones(const fs::path& dir, int seconds) {
  const auto wav = (dir / "tone.wav").string();
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 '" + wav + "' synth " + std::to_string(seconds) + " sine 440 vol 0.5"), "");
  std::system(("(paplay --device=sys '" + wav + "' &) ; (paplay --device=micsink '" + wav + "' &)").c_str());
}

// A window of the test desktop whose picture changes every 1/60 s (a bar
// sweeping across a shifting background), drawn by a child process until the
// object goes away.
class MovingWindow {
 public:
  MovingWindow() {
    pid_ = ::fork();
    if (pid_ != 0) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) ::_exit(1);
    const int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 200, 150, 640, 360, 0, 0, 0);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    for (unsigned long i = 0;; ++i) {
      XSetForeground(d, gc, (i * 0x010305UL) & 0xffffffUL);
      XFillRectangle(d, w, gc, 0, 0, 640, 360);
      XSetForeground(d, gc, 0xffffffUL);
      XFillRectangle(d, w, gc, static_cast<int>(i * 7 % 600), 0, 40, 360);
      XSync(d, False);
      ::usleep(1'000'000 / 60);
    }
  }
  ~MovingWindow() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// How many of the video's frames differ from the one before them.
int changed_frames(const std::string& path) {
  const std::string md5s = sh("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
  int changed = 0;
  std::string previous;
  std::size_t pos = 0;
  while (pos < md5s.size()) {
    auto nl = md5s.find('\n', pos);
    if (nl == std::string::npos) nl = md5s.size();
    const std::string line = md5s.substr(pos, nl - pos);
    if (!line.empty() && line != previous) ++changed;
    previous = line;
    pos = nl + 1;
  }
  return changed;
}

Json probe_streams(const std::string& path) {
  auto text = sh("ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames -of json '" +
                 path + "'");
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json::object();
}

// A take of `slept_ms` between start and stop: never much shorter (the first
// frame comes a moment after the start answers), and longer only by what a
// slow stop adds.
void expect_take_length(double video_ms, double slept_ms) {
  EXPECT_GE(video_ms, slept_ms - 300.0);
  EXPECT_LE(video_ms, slept_ms + 2500.0);
}

constexpr char kRequest[] =
    R"({"request":{"fps":30,"maxWidth":1280,"maxHeight":720,"quality":"standard","micDeviceId":"mic","fileStem":"take"}})";

}  // namespace

TEST(NativeRecording, OneSegmentWithBothSoundsBecomesOneVideoAndManifest) {
  Scratch s;
  MovingWindow window;
  play_tones(s.dir(), 10);
  auto out = results(s.run(std::string("native_recording_start ") + kRequest +
                           "\nnative_recording_is_active {}\nsleep 3000\nnative_recording_stop {}\n"
                           "native_recording_is_active {}\n"));
  ASSERT_EQ(out.size(), 4u) << Json(out).dump();
  ASSERT_TRUE(out[0].contains("result")) << out[0].dump();
  const Json started = out[0]["result"];
  EXPECT_EQ(started["id"], "take");
  EXPECT_TRUE(started["hasSystemAudio"].get<bool>());
  EXPECT_TRUE(started["hasMicAudio"].get<bool>());
  EXPECT_EQ(out[1]["result"], true);
  ASSERT_TRUE(out[2].contains("result")) << out[2].dump();
  const Json stopped = out[2]["result"];
  EXPECT_EQ(stopped["completed"], true) << stopped.dump();
  EXPECT_EQ(stopped["path"], (s.dir() / "videos/take.mp4").string());
  EXPECT_GT(stopped["sizeBytes"].get<std::uint64_t>(), 10'000u);
  EXPECT_EQ(out[3]["result"], false);

  const Json streams = probe_streams(stopped["path"].get<std::string>())["streams"];
  ASSERT_EQ(streams.size(), 3u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["width"], started["width"]);
  EXPECT_EQ(streams[0]["height"], started["height"]);
  EXPECT_LE(started["width"].get<int>(), 1280);
  EXPECT_LE(started["height"].get<int>(), 720);
  const int frames = std::stoi(streams[0]["nb_read_frames"].get<std::string>());
  EXPECT_EQ(streams[1]["codec_type"], "audio");
  EXPECT_EQ(streams[2]["codec_type"], "audio");

  auto manifest = read_manifest(read_file(stopped["manifestPath"].get<std::string>()).value());
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->status, "completed");
  EXPECT_EQ(manifest->quality.fps, 30u);
  ASSERT_EQ(manifest->segments.size(), 1u);
  const auto& tracks = manifest->segments[0].tracks;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].source, "system");
  EXPECT_EQ(tracks[1].source, "mic");
  // How long the take ran depends on how fast the machine answers the stop,
  // so the wall clock only bounds it; within the file, the frame count and
  // both sound tracks must agree with the video's length.
  const double video_ms = static_cast<double>(manifest->video_ms.value_or(0));
  expect_take_length(video_ms, 3000.0);
  // A grab that comes late skips its tick instead of bursting to catch up
  // (one or two in a quiet run, more while the other tests load the
  // machine); the timestamps keep the length right either way.
  const double expected_frames = video_ms * 30.0 / 1000.0;
  EXPECT_GE(frames, expected_frames * 0.9);
  EXPECT_LE(frames, expected_frames + 2.0);
  // The picture moves: nearly every frame differs from the one before.
  EXPECT_GE(changed_frames(stopped["path"].get<std::string>()), frames * 9 / 10);
  for (const auto& t : tracks) {
    // A sink may render its sound ahead in blocks of up to 2 s (the test
    // desktop's null sinks do): a new stream gets its first sound up to 2 s
    // after it opens, and all of a block at once. The segment does not wait
    // for it; its track is silence until then.
    EXPECT_GT(t.captured_ms, 0u) << t.source;
    EXPECT_GE(t.captured_ms + 2500, t.written_ms) << t.source;
    EXPECT_LE(t.captured_ms, t.written_ms + 2500) << t.source;
    EXPECT_NEAR(static_cast<double>(t.written_ms), video_ms, 150.0) << t.source;
  }
  // Both tones are in the file once the sources deliver: over the take's last
  // second a 440 Hz sine at half scale is about -9 dB of mean volume on each track.
  const std::string last_second = std::to_string(std::max(0.0, video_ms / 1000.0 - 1.0));
  for (const char* track : {"0:a:0", "0:a:1"}) {
    const std::string volume = sh("ffmpeg -v info -ss " + last_second + " -i '" + stopped["path"].get<std::string>() +
                                  "' -map " + track + " -t 1 -af volumedetect -f null - 2>&1 | grep -o 'mean_volume: [-0-9.]*'");
    ASSERT_EQ(volume.rfind("mean_volume: ", 0), 0u) << volume;
    EXPECT_GT(std::stod(volume.substr(13)), -15.0) << track;
  }
  // The segment is gone from the meta folder, and so is the recording's lock.
  const fs::path meta = s.dir() / "data/com.vantorel.desktop/recordings-meta";
  EXPECT_FALSE(fs::exists(meta / "take.seg1.mp4"));
  EXPECT_FALSE(fs::exists(meta / "take.lock"));
}

TEST(NativeRecording, PauseResumeAndStopJoinTheSegments) {
  Scratch s;
  auto out = results(s.run(std::string("native_recording_start ") + kRequest +
                           "\nsleep 1500\nnative_recording_pause {}\nnative_recording_pause {}\n"
                           "native_recording_is_active {}\nsleep 500\nnative_recording_resume {}\n"
                           "native_recording_resume {}\nsleep 1500\nnative_recording_stop {}\n"
                           "native_recording_stop {}\nnative_recording_pause {}\n"));
  ASSERT_EQ(out.size(), 9u) << Json(out).dump();
  EXPECT_TRUE(out[1].contains("result")) << out[1].dump();
  EXPECT_EQ(out[2]["error"], "запись уже на паузе");
  EXPECT_EQ(out[3]["result"], true);
  EXPECT_TRUE(out[4].contains("result")) << out[4].dump();
  EXPECT_EQ(out[5]["error"], "запись не на паузе");
  const Json stopped = out[6]["result"];
  EXPECT_EQ(stopped["completed"], true) << out[6].dump();
  EXPECT_EQ(out[7]["error"], "активной записи нет");
  EXPECT_EQ(out[8]["error"], "активной записи нет");

  auto manifest = read_manifest(read_file(stopped["manifestPath"].get<std::string>()).value());
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  ASSERT_EQ(manifest->segments.size(), 2u);
  EXPECT_EQ(manifest->segments[1].video,
            (s.dir() / "data/com.vantorel.desktop/recordings-meta/take.seg2.mp4").string());
  expect_take_length(static_cast<double>(manifest->video_ms.value_or(0)), 3000.0);

  // A second recording with the same stem does not overwrite the first.
  auto again = results(s.run(std::string("native_recording_start ") + kRequest + "\nsleep 500\nnative_recording_stop {}\n"));
  ASSERT_EQ(again.size(), 2u) << Json(again).dump();
  EXPECT_EQ(again[0]["result"]["id"], "take-2");
}

namespace {

// `vantorel-cli run` fed a script and killed with SIGKILL `kill_after` after
// the script's last line was sent.
void run_and_kill(const Scratch& s, const std::string& script, std::chrono::milliseconds kill_after) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const std::string cmd = s.env() + "exec " + VANTOREL_CLI + " run >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  std::this_thread::sleep_for(kill_after);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
}

// `vantorel-cli run` fed a script and killed with SIGKILL as soon as
// `condition` holds (checked every 10 ms for at most 30 s); whether it did.
bool run_and_kill_when(const Scratch& s, const std::string& script, const std::function<bool()>& condition) {
  int in[2];
  if (::pipe(in) != 0) return false;
  const std::string cmd = s.env() + "exec " + VANTOREL_CLI + " run >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  const bool sent = ::write(in[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
  bool caught = false;
  for (int i = 0; sent && i < 3000 && !caught; ++i) {
    caught = condition();
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  return caught;
}

}  // namespace

TEST(NativeRecording, KilledRecordingIsRecoveredByTheNextRun) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds kill_after;  // 0: as soon as the manifest exists
    std::uint64_t recorded_ms;  // how much was recorded when the process died
  } cases[] = {
      {"before the first key frame", std::string("native_recording_start ") + kRequest + "\n",
       std::chrono::milliseconds(0), 0},
      {"mid-fragment of the second segment",
       std::string("native_recording_start ") + kRequest +
           "\nsleep 2000\nnative_recording_pause {}\nnative_recording_resume {}\n",
       // The second segment's first fragment closes 5 s in; the kill comes well after it.
       std::chrono::milliseconds(12000), 11000},
      {"during assembly",
       std::string("native_recording_start ") + kRequest +
           "\nsleep 2000\nnative_recording_pause {}\nnative_recording_resume {}\nsleep 2000\n"
           "native_recording_stop {}\n",
       std::chrono::milliseconds(6500), 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path meta = s.dir() / "data/com.vantorel.desktop/recordings-meta";
    if (c.kill_after.count() == 0) {
      // How long the start takes depends on the machine's load: the kill
      // waits for what it must follow.
      ASSERT_TRUE(run_and_kill_when(s, c.script, [&] { return fs::exists(meta / "take.json"); }));
    } else {
      run_and_kill(s, c.script, c.kill_after);
    }
    auto text = read_file(meta / "take.json");
    ASSERT_TRUE(text.ok()) << "no manifest left";
    auto before = read_manifest(*text);
    ASSERT_TRUE(before.ok()) << before.error();

    auto out = results(s.run("native_recording_recover {}\n"));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].contains("result")) << out[0].dump();
    const Json list = out[0]["result"];
    auto after = read_manifest(read_file(meta / "take.json").value());
    ASSERT_TRUE(after.ok());
    if (before->status == "completed") {
      // The stop got through before the kill: nothing is left to recover.
      EXPECT_TRUE(list.empty()) << list.dump();
      EXPECT_GT(fs::file_size(s.dir() / "videos/take.mp4"), 0u);
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["completed"], false);
    if (c.recorded_ms == 0) {
      // Too short for a single finished fragment: nothing plays.
      EXPECT_EQ(after->status, "unrecoverable") << list.dump();
      EXPECT_EQ(list[0]["sizeBytes"], 0);
      continue;
    }
    EXPECT_EQ(after->status, "recovered") << list.dump();
    EXPECT_GT(list[0]["sizeBytes"].get<std::uint64_t>(), 0u);
    const std::string path = list[0]["path"].get<std::string>();
    EXPECT_EQ(path, (s.dir() / "videos/take.mp4").string());
    EXPECT_EQ(after->final_path, path);
    const double played = std::stod(vt_test::shell_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + path + "'", vt_test::Streams::stdout_only));
    EXPECT_NEAR(played * 1000.0, static_cast<double>(c.recorded_ms), 5000.0);
    EXPECT_NEAR(static_cast<double>(after->video_ms.value_or(0)), played * 1000.0, 500.0);
    // Recovered once, never again.
    auto again = results(s.run("native_recording_recover {}\n"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0]["result"].empty()) << again[0].dump();
  }
}

TEST(SingleInstance, SecondApplicationAndCliRefuseWhileTheFirstRuns) {
  Scratch s;
  const pid_t first = ::fork();
  if (first == 0) {
    const std::string cmd = s.env() + "exec " + VANTOREL_APP + " >/dev/null 2>&1";
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(first, 0);
  // The start line is written once the application holds its folder.
  const fs::path log = s.dir() / "state/com.vantorel.desktop/logs/vantorel.log";
  bool started = false;
  for (int i = 0; i < 300 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto text = read_file(log);
    started = text && text->find("[start] ") != std::string::npos;
  }
  if (!started) ::kill(first, SIGKILL);
  ASSERT_TRUE(started);

  const std::string refusal = "Ванторел уже запущен: другой его процесс работает с папкой " +
                              (s.dir() / "data/com.vantorel.desktop").string() + ". Второй экземпляр не запускается.";
  // Both answer at once, with the exit status 1 and the reason on standard error.
  EXPECT_EQ(sh("(" + s.env() + "timeout 30 " + VANTOREL_APP + " >/dev/null) 2>&1; echo \"status $?\""),
            refusal + "\nstatus 1\n");
  EXPECT_EQ(sh("(" + s.env() + "timeout 30 " + VANTOREL_CLI + " invoke native_recording_recover >/dev/null) 2>&1; echo \"status $?\""),
            refusal + "\nstatus 1\n");
  auto text = read_file(log);
  EXPECT_NE(text ? text->find("[start] another instance holds") : std::string::npos, std::string::npos);

  // A killed instance holds nothing: the next one starts.
  ::kill(first, SIGKILL);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_EQ(sh(s.env() + VANTOREL_CLI + " invoke native_recording_is_active"), "{\"result\":false}\n");
}

TEST(NativeRecording, StopAndResumeRacingEndInAnAllowedOutcome) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool stop_first;                  // the stop is sent before the resume
    std::chrono::milliseconds delay;  // between the two
  } cases[] = {
      {"stop at once after the resume", false, 0ms},
      {"stop while the resumed segment starts", false, 200ms},
      {"stop after the resume answered", false, 4000ms},
      {"resume at once after the stop", true, 0ms},
      {"resume while the stop finishes", true, 100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt_test::HeadlessApp t;
    t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
    auto started = t.call("native_recording_start", parse_json(kRequest).value());
    ASSERT_TRUE(started.ok) << started.error();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(t.call("native_recording_pause").ok);

    auto first = std::async(std::launch::async, [&] {
      return t.call(c.stop_first ? "native_recording_stop" : "native_recording_resume");
    });
    std::this_thread::sleep_for(c.delay);
    auto second = std::async(std::launch::async, [&] {
      return t.call(c.stop_first ? "native_recording_resume" : "native_recording_stop");
    });
    // Neither hangs, however they meet.
    ASSERT_EQ(first.wait_for(90s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(90s), std::future_status::ready);
    const auto resumed = c.stop_first ? second.get() : first.get();
    const auto stopped = c.stop_first ? first.get() : second.get();
    ASSERT_TRUE(stopped.ok) << stopped.error();

    const auto manifest = read_manifest(read_file(stopped.value["manifestPath"].get<std::string>()).value()).value();
    const fs::path meta = t.data_dir() / "recordings-meta";
    if (resumed.ok) {
      // The resumed segment belongs to the recording the stop finished.
      ASSERT_EQ(manifest.segments.size(), 2u);
    } else {
      // A resume that finds the recording gone says so; one that started
      // its segment before the stop took the recording finds it stopped
      // after. Which comes first is up to the scheduler, not the order sent.
      EXPECT_TRUE(resumed.error() == "активной записи нет" || resumed.error() == "запись уже остановлена")
          << resumed.error();
      ASSERT_EQ(manifest.segments.size(), 1u);
      EXPECT_FALSE(fs::exists(meta / "take.seg2.mp4")) << "the segment started too late is deleted";
    }
    // The first segment is never lost: the video holds at least its length.
    EXPECT_EQ(manifest.status, stopped.value["completed"].get<bool>() ? "completed" : "failed");
    EXPECT_GT(stopped.value["sizeBytes"].get<std::uint64_t>(), 0u) << dump(stopped.value);
    EXPECT_GE(static_cast<double>(manifest.video_ms.value_or(0)),
              static_cast<double>(manifest.segments[0].wall_ms) - 300.0);
    EXPECT_EQ(t.call("native_recording_is_active").value, false);
    // Nothing is left behind but the manifest.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(meta)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"take.json"});
  }
}

namespace {


}  // namespace

namespace {

struct VideoPacket {
  double time_s;
  bool key;
};

// The video's frames in file order: their times and whether each is a key frame.
std::vector<VideoPacket> video_packets(const std::string& path) {
  const std::string text =
      sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" + path + "'");
  std::vector<VideoPacket> packets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    packets.push_back({std::stod(line.substr(0, comma)), line.find('K', comma) != std::string::npos});
  }
  return packets;
}

}  // namespace

// A still screen costs no encoding: a tick at which nothing changed writes no
// frame. A frame still comes every second, and one at the stop, and key frames
// come by time, not by count, so the picture spans the sound and a cut file
// keeps all but its last seconds; a change is written as it happens.
TEST(NativeRecording, AStillScreenWritesAFrameASecondAndAChangeAsItHappens) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void()> change;  // one to two seconds long
    // At least this many frames within one second of it. A still screen gives
    // one or two; the bounds leave room for a loaded machine, on which the
    // drawing starts late and the recorder drops frames it cannot encode.
    int busy_frames;
  } cases[] = {
      {"nothing changes", [] { std::this_thread::sleep_for(1s); }, 0},
      {"a window draws",
       [] {
         MovingWindow window;
         std::this_thread::sleep_for(2s);
       },
       10},
      {"the pointer moves",
       [] {
         for (int i = 0; i < 30; ++i) {
           sh("xdotool mousemove " + std::to_string(300 + i * 12) + " " + std::to_string(200 + i * 5));
           std::this_thread::sleep_for(30ms);
         }
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt_test::HeadlessApp t;
    t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
    ASSERT_TRUE(t.call("native_recording_start", parse_json(kRequest).value()).ok);
    const auto started = std::chrono::steady_clock::now();
    auto since_start = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::this_thread::sleep_for(2500ms);
    const double change_from = since_start();
    c.change();
    const double change_to = since_start();
    std::this_thread::sleep_for(2500ms);
    const auto stopped = t.call("native_recording_stop");
    ASSERT_TRUE(stopped.ok) << stopped.error();
    const auto manifest = read_manifest(read_file(stopped.value["manifestPath"].get<std::string>()).value()).value();
    const auto packets = video_packets(stopped.value["path"].get<std::string>());
    ASSERT_FALSE(packets.empty());

    // Away from the change the screen is still: about a frame a second, where
    // every tick would give thirty.
    int still_frames = 0;
    for (const auto& p : packets) still_frames += p.time_s < change_from - 0.3 || p.time_s > change_to + 0.5;
    const double still_s =
        (change_from - 0.3) + (static_cast<double>(manifest.video_ms.value_or(0)) / 1000.0 - change_to - 0.5);
    EXPECT_LE(still_frames, static_cast<int>(still_s) + 4) << "over " << still_s << " s";
    int busiest = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      int n = 0;
      while (i + n < packets.size() && packets[i + n].time_s < packets[i].time_s + 1.0) ++n;
      busiest = std::max(busiest, n);
    }
    EXPECT_GE(busiest, c.busy_frames);
    // A frame at least every second, and a key frame with the first frame a
    // second or more after the last one: never more than two seconds apart
    // (a loaded machine may make a tick late). The first frame is a key frame.
    EXPECT_TRUE(packets.front().key);
    double last_key = packets.front().time_s;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].time_s - packets[i - 1].time_s, 1.5) << "frame " << i;
      if (!packets[i].key) continue;
      EXPECT_LE(packets[i].time_s - last_key, 2.5) << "key frame " << i;
      last_key = packets[i].time_s;
    }
    EXPECT_LE(packets.back().time_s - last_key, 2.5);
    // The picture runs to the stop, as the sound does.
    ASSERT_EQ(manifest.segments.size(), 1u);
    for (const auto& track : manifest.segments[0].tracks)
      EXPECT_NEAR(static_cast<double>(track.written_ms), static_cast<double>(manifest.video_ms.value_or(0)), 200.0)
          << track.source;
  }
}

TEST(NativeRecording, KilledApplicationIsRecoveredByItsNextStart) {
  using namespace std::chrono_literals;
  // The GTK application itself, in a child process that the test kills
  // 8 s into the second segment: past its first fragment, inside its second.
  const vt_test::ScratchDir scratch;
  const fs::path root = scratch.path();
  vt_test::AppOptions options;
  options.pages = true;
  options.root = root;
  options.settings = Json{{"recordingsDir", (root / "videos").string()}};
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    vt_test::point_environment_at(root, true);
    // As the application's entry does, before the application is built.
    auto instance = hold_instance_lock(build_app_context());
    if (!instance) ::_exit(3);
    vt_test::GtkApp app(options);
    bool ok = app.call("native_recording_start", parse_json(kRequest).value()).ok;
    std::this_thread::sleep_for(2s);
    ok = ok && app.call("native_recording_pause").ok && app.call("native_recording_resume").ok;
    const char byte = ok ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) std::this_thread::sleep_for(1h);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool resumed = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
  ::close(ready[0]);
  if (resumed) std::this_thread::sleep_for(8s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(resumed) << "the recording did not start, pause and resume in the application";

  const fs::path meta = root / "data/com.vantorel.desktop/recordings-meta";
  auto before = read_manifest(read_file(meta / "take.json").value());
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->status, "recording");
  EXPECT_EQ(before->segments.size(), 1u);

  // Started again: the killed instance holds neither the folder nor the recording.
  vt_test::point_environment_at(root, true);
  auto instance = hold_instance_lock(build_app_context());
  ASSERT_TRUE(instance.ok()) << instance.error();
  vt_test::GtkApp app(options);
  auto recovered = app.call("native_recording_recover");
  ASSERT_TRUE(recovered.ok) << recovered.error();
  ASSERT_EQ(recovered.value.size(), 1u) << dump(recovered.value);
  const Json& r = recovered.value[0];
  EXPECT_EQ(r["completed"], false);
  EXPECT_GT(r["sizeBytes"].get<std::uint64_t>(), 0u);
  const std::string path = r["path"].get<std::string>();
  EXPECT_EQ(path, (root / "videos/take.mp4").string());
  // About 10 s were recorded; the second segment's unfinished fragment is lost.
  const double played = std::stod(vt_test::shell_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + path + "'", vt_test::Streams::stdout_only));
  EXPECT_NEAR(played * 1000.0, 10'000.0, 5000.0);
  auto after = read_manifest(read_file(meta / "take.json").value());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->status, "recovered");
  EXPECT_EQ(after->final_path, path);
  EXPECT_NEAR(static_cast<double>(after->video_ms.value_or(0)), played * 1000.0, 500.0);
  EXPECT_EQ(after->size_bytes, r["sizeBytes"].get<std::uint64_t>());
}

// The page that asked for a start went away while the start was under way (its process
// ended). The start must not leave behind a recording that runs with no page to stop it: it
// ends as an interrupted recording, which the next page's recovery joins.
TEST(NativeRecording, AStartWhosePageWentAwayIsLeftToRecovery) {
  using namespace std::chrono_literals;
  const vt_test::ScratchDir scratch;
  const fs::path root = scratch.path();
  const fs::path meta = root / "data/com.vantorel.desktop/recordings-meta";
  fs::create_directories(meta);
  // The manifest is written through a temporary file first: a pipe in its place holds the
  // start after its segment runs and before it answers.
  ASSERT_EQ(::mkfifo((meta / "take.json.tmp").c_str(), 0600), 0) << std::strerror(errno);
  vt_test::AppOptions options;
  options.root = root;
  options.settings = Json{{"recordingsDir", (root / "videos").string()}};
  vt_test::GtkApp app(options);
  fw::InvokeRequest req;
  req.command = "native_recording_start";
  req.window = "main";
  req.args = parse_json(kRequest).value();
  const auto start = app.start(std::move(req));
  ASSERT_TRUE(app.wait_until([&] { return fs::exists(meta / "take.seg1.mp4") && fs::exists(meta / "take.lock"); }));

  interrupt_for_lost_page(app.app());
  auto drained = std::async(std::launch::async, [&] {
    std::ifstream pipe(meta / "take.json.tmp");
    return std::string(std::istreambuf_iterator<char>(pipe), {});
  });
  EXPECT_FALSE(drained.get().empty());
  const auto answer = app.wait_answer(start);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, vt_test::refused("запись прервана: страница, которая её вела, перезапущена"));
  EXPECT_EQ(app.call("native_recording_is_active"), vt_test::answered(false));
  EXPECT_FALSE(fs::exists(meta / "take.lock"));
  auto left = read_manifest(read_file(meta / "take.json").value());
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left->status, "paused");
  EXPECT_EQ(left->segments.size(), 1u);

  auto recovered = app.call("native_recording_recover");
  ASSERT_TRUE(recovered.ok) << recovered.error();
  ASSERT_EQ(recovered.value.size(), 1u) << dump(recovered.value);
  EXPECT_EQ(recovered.value[0]["path"], (root / "videos/take.mp4").string());
  EXPECT_GT(recovered.value[0]["sizeBytes"].get<std::uint64_t>(), 0u) << dump(recovered.value);
  // A new start is free to run.
  EXPECT_TRUE(app.call("native_recording_start", parse_json(kRequest).value()).ok);
  EXPECT_TRUE(app.call("native_recording_stop").ok);
}

namespace {

// Asks the sound server to end every record stream named `name`; how many it ended.
int kill_record_streams(const std::string& name) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "vantorel-test");
  int ended = 0;
  auto run_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) pa_mainloop_iterate(loop, 0, nullptr), ::usleep(2000);
  };
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
    run_until([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) || pa_context_get_state(ctx) == PA_CONTEXT_READY; });
    struct Found {
      std::string name;
      std::vector<std::uint32_t> ids;
    } found{name, {}};
    pa_operation* list = pa_context_get_source_output_info_list(
        ctx,
        [](pa_context*, const pa_source_output_info* i, int eol, void* user) {
          auto* f = static_cast<Found*>(user);
          if (eol || !i) return;
          const char* n = pa_proplist_gets(i->proplist, PA_PROP_MEDIA_NAME);
          if (n && f->name == n) f->ids.push_back(i->index);
        },
        &found);
    if (list) {
      run_until([&] { return pa_operation_get_state(list) != PA_OPERATION_RUNNING; });
      pa_operation_unref(list);
    }
    for (std::uint32_t id : found.ids) {
      pa_operation* kill = pa_context_kill_source_output(
          ctx, id, [](pa_context*, int success, void* user) { *static_cast<int*>(user) += success ? 1 : 0; }, &ended);
      if (!kill) continue;
      run_until([&] { return pa_operation_get_state(kill) != PA_OPERATION_RUNNING; });
      pa_operation_unref(kill);
    }
  }
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return ended;
}

}  // namespace

TEST(NativeRecording, MicrophoneStreamEndedByTheServerIsNamedAloneInTheStop) {
  using namespace std::chrono_literals;
  vt_test::HeadlessApp t;
  t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
  auto started = t.call("native_recording_start", parse_json(kRequest).value());
  ASSERT_TRUE(started.ok) << started.error();
  std::this_thread::sleep_for(1500ms);
  // The sound server ends the recording's microphone stream, as it does when
  // the device or its profile goes away under it.
  ASSERT_EQ(kill_record_streams("Vantorel microphone"), 1);
  std::this_thread::sleep_for(1000ms);
  auto stopped = t.call("native_recording_stop");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value["error"],
            "запись сохранена, но пропала часть звука: микрофон. Обычно это смена аудиоустройства посреди сессии.");
  EXPECT_EQ(stopped.value["completed"], false);
  // The video is kept and says how far each source got.
  EXPECT_GT(stopped.value["sizeBytes"].get<std::uint64_t>(), 0u);
  const auto manifest = read_manifest(read_file(stopped.value["manifestPath"].get<std::string>()).value()).value();
  EXPECT_EQ(manifest.status, "failed");
  ASSERT_EQ(manifest.segments.size(), 1u);
  const auto& tracks = manifest.segments[0].tracks;
  ASSERT_EQ(tracks.size(), 2u);
  // The system sound went on to the end (its first sound comes up to 2 s
  // late: the test desktop's null sinks render in blocks that long).
  EXPECT_GE(tracks[0].captured_ms + 2500, tracks[0].written_ms);
}

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A microphone of its own on the test desktop's sound server (a null sink
// remapped into a source), which a test can silence or take away.
class RemovableMicrophone {
 public:
  explicit RemovableMicrophone(const std::string& name) : name_(name) {
    sink_module_ = trimmed(sh("pactl load-module module-null-sink sink_name=" + name + "-sink rate=48000"));
    source_module_ = trimmed(
        sh("pactl load-module module-remap-source master=" + name + "-sink.monitor source_name=" + name));
  }
  ~RemovableMicrophone() {
    unplug();
    sh("pactl unload-module " + sink_module_);
  }
  bool present() const { return !sink_module_.empty() && !source_module_.empty(); }
  void unplug() {
    if (!source_module_.empty()) sh("pactl unload-module " + source_module_);
    source_module_.clear();
  }

 private:
  std::string name_, sink_module_, source_module_;
};

// How many record streams named `name` the sound server has.
int record_streams(const std::string& name) {
  return std::stoi("0" + trimmed(sh("pactl list source-outputs | grep -c 'media.name = \"" + name + "\"'")));
}

// Waits until `done` holds, checking every 20 ms for at most `limit`.
bool await(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string request_with(const std::string& fields) {
  return R"({"request":{"fps":30,"maxWidth":1280,"maxHeight":720,"quality":"standard","fileStem":"take",)" + fields +
         "}}";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

double played_seconds(const fs::path& path) {
  const std::string text =
      sh("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + path.string() + "'");
  try {
    return std::stod(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

TEST(NativeRecording, MicrophoneThatGoesAwayIsNamedAsLostSound) {
  using namespace std::chrono_literals;
  RemovableMicrophone mic("usb-mic");
  ASSERT_TRUE(mic.present());
  vt_test::HeadlessApp t;
  t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
  auto started = t.call("native_recording_start", parse_json(request_with(R"("micDeviceId":"usb-mic")")).value());
  ASSERT_TRUE(started.ok) << started.error();
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(record_streams("Vantorel microphone"), 1);
  mic.unplug();
  // The server ends the stream with its source instead of moving it to
  // another one, where it would go on recording something else.
  EXPECT_TRUE(await([] { return record_streams("Vantorel microphone") == 0; }, 10s));
  std::this_thread::sleep_for(1000ms);  // the recording goes on without it
  auto stopped = t.call("native_recording_stop");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value["error"],
            "запись сохранена, но пропала часть звука: микрофон. Обычно это смена аудиоустройства посреди сессии.");
  EXPECT_EQ(stopped.value["completed"], false);
  EXPECT_GT(stopped.value["sizeBytes"].get<std::uint64_t>(), 0u);
  const auto manifest = read_manifest(read_file(stopped.value["manifestPath"].get<std::string>()).value()).value();
  EXPECT_EQ(manifest.status, "failed");
  ASSERT_EQ(manifest.segments.size(), 1u);
  const auto& tracks = manifest.segments[0].tracks;
  ASSERT_EQ(tracks.size(), 2u);
  // The first sound of a source comes up to 2 s late: the test desktop's null sinks render in blocks that long.
  EXPECT_GE(tracks[0].captured_ms + 2500, tracks[0].written_ms) << "the system sound went on to the end";
  EXPECT_LT(tracks[1].captured_ms + 500, tracks[1].written_ms) << "the microphone stopped with its device";
}


namespace {

// The default sink suspended until `resume`: meanwhile its monitor, the
// recording's system sound, delivers nothing at all.
class SuspendedSink {
 public:
  SuspendedSink() { sh("pactl suspend-sink sys 1"); }
  ~SuspendedSink() { resume(); }
  void resume() { sh("pactl suspend-sink sys 0"); }
};

// The loudest sample of a live chunk.
int peak_of(const Json& chunk) {
  auto bytes = base64_decode(chunk["pcmS16le"].get<std::string>());
  int peak = 0;
  for (std::size_t i = 0; bytes && i + 1 < bytes->size(); i += 2) {
    const auto lo = static_cast<unsigned char>((*bytes)[i]), hi = static_cast<unsigned char>((*bytes)[i + 1]);
    const auto v = static_cast<std::int16_t>(lo | (hi << 8));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

}  // namespace

// A sound source that delivers nothing does not hold the recording back: the
// start answers, the pages get silent chunks for that side from the start on,
// and its sound once it comes.
TEST(NativeRecording, MuteSystemSoundStartsSilentAndItsSoundFollows) {
  using namespace std::chrono_literals;
  SuspendedSink sink;
  vt_test::HeadlessApp t;
  t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
  auto started = t.call("native_recording_start", parse_json(kRequest).value());
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(started.value["hasSystemAudio"].get<bool>());
  auto system_chunks = [&] {
    std::vector<Json> out;
    for (auto& c : t.events("native-audio-chunk"))
      if (c["source"] == "system") out.push_back(c);
    return out;
  };
  // The sink is still suspended: what comes for the system side is silence.
  ASSERT_TRUE(t.wait_until([&] { return system_chunks().size() >= 5; }, 30s)) << "no chunk for the mute side";
  for (const auto& c : system_chunks()) {
    EXPECT_EQ(c["sampleRate"], 48000);
    EXPECT_EQ(c["channels"], 2);
    EXPECT_EQ(peak_of(c), 0);
  }
  sink.resume();
  play_tones(t.home(), 6);
  EXPECT_TRUE(t.wait_until(
      [&] {
        auto chunks = system_chunks();
        return std::any_of(chunks.begin(), chunks.end(), [](const Json& c) { return peak_of(c) > 8000; });
      },
      30s))
      << "the system sound did not follow the silence";
  auto stopped = t.call("native_recording_stop");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value["completed"], true) << stopped.value.dump();
  EXPECT_EQ(probe_streams(stopped.value["path"].get<std::string>())["streams"].size(), 3u);
}

// A wished name longer than a file name may be is cut to a stem that leaves room for every
// file of the recording: it starts, and a second take of the same name gets its own files.
TEST(NativeRecording, AVeryLongFileStemStillRecords) {
  vt_test::HeadlessApp t;
  t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
  Json request = parse_json(kRequest).value();
  request["request"]["fileStem"] = "Собеседование " + std::string(300, 'a');
  const std::string kept(128, 'a');
  for (const std::string& id : {kept, kept + "-2"}) {
    SCOPED_TRACE(id.substr(120));
    auto started = t.call("native_recording_start", request);
    ASSERT_TRUE(started.ok) << started.error();
    EXPECT_EQ(started.value["id"], id);
    auto stopped = t.call("native_recording_stop");
    ASSERT_TRUE(stopped.ok) << stopped.error();
    const fs::path video = t.home() / "videos" / (id + ".mp4");
    EXPECT_EQ(stopped.value["path"], video.string()) << stopped.value.dump();
    EXPECT_TRUE(fs::is_regular_file(video));
    EXPECT_EQ(fs::path(stopped.value["manifestPath"].get<std::string>()).filename(), id + ".json");
  }
}

TEST(NativeRecording, StartKilledBeforeItsManifestLeavesNothingBehind) {
  // The manifest is written through a temporary file first; a pipe in its
  // place holds the start there (opening a pipe for writing waits for a
  // reader), after the segment file and the lock exist and before the
  // manifest does.
  Scratch s;
  const fs::path meta = s.dir() / "data/com.vantorel.desktop/recordings-meta";
  fs::create_directories(meta);
  ASSERT_EQ(::mkfifo((meta / "take.json.tmp").c_str(), 0600), 0) << std::strerror(errno);
  const bool caught = run_and_kill_when(s, "native_recording_start " + request_with(R"("micDeviceId":"mic")") + "\n", [&] {
    return fs::exists(meta / "take.seg1.mp4") && fs::exists(meta / "take.lock") && !fs::exists(meta / "take.json");
  });
  ASSERT_TRUE(caught) << "the start was not caught between its segment and its manifest";
  fs::remove(meta / "take.json.tmp");

  auto out = results(s.run("native_recording_recover {}\n"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["result"], Json::array()) << out[0].dump();
  EXPECT_EQ(names_in(meta), std::vector<std::string>{});
}

TEST(NativeRecording, KilledRightAfterTheVideoTookItsNameIsKeptByRecovery) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t segments;
  } cases[] = {
      {"one segment, moved", "sleep 2000\nnative_recording_stop {}\n", 1},
      {"two segments, joined",
       "sleep 1500\nnative_recording_pause {}\nnative_recording_resume {}\nsleep 1500\nnative_recording_stop {}\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path meta = s.dir() / "data/com.vantorel.desktop/recordings-meta";
    const fs::path video = s.dir() / "videos/take.mp4";
    // Killed by the preloaded rename the moment the video has its name.
    const std::string preload = "LD_PRELOAD=" VANTOREL_BINARY_DIR "/libvantorel_kill_on_rename.so "
                                "VANTOREL_KILL_AFTER_RENAME=/videos/take.mp4 ";
    const fs::path input = s.dir() / "kill.txt";
    std::ofstream(input) << "native_recording_start " << kRequest << "\n" << c.script;
    sh(s.env() + preload + VANTOREL_CLI + " run < '" + input.string() + "' > /dev/null");
    auto before = read_manifest(read_file(meta / "take.json").value());
    ASSERT_TRUE(before.ok()) << before.error();
    ASSERT_EQ(before->status, "finishing");
    ASSERT_EQ(before->segments.size(), c.segments);
    ASSERT_TRUE(fs::exists(video)) << "the process was not killed at the rename";
    const double whole_s = played_seconds(video);
    const auto whole_size = fs::file_size(video);

    auto out = results(s.run("native_recording_recover {}\n"));
    ASSERT_EQ(out.size(), 1u);
    const Json list = out[0]["result"];
    ASSERT_EQ(list.size(), 1u) << out[0].dump();
    EXPECT_EQ(list[0]["path"], video.string());
    EXPECT_EQ(list[0]["sizeBytes"], whole_size);
    EXPECT_EQ(list[0]["error"], nullptr);
    auto after = read_manifest(read_file(meta / "take.json").value());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->status, "recovered");
    EXPECT_EQ(after->final_path, video.string());
    // The whole take, not what one segment held.
    std::uint64_t recorded_ms = 0;
    for (const auto& seg : before->segments) recorded_ms += seg.wall_ms;
    EXPECT_NEAR(whole_s * 1000.0, static_cast<double>(recorded_ms), 700.0);
    EXPECT_NEAR(static_cast<double>(after->video_ms.value_or(0)), whole_s * 1000.0, 300.0);
    EXPECT_EQ(names_in(s.dir() / "videos"), std::vector<std::string>{"take.mp4"});
    EXPECT_EQ(names_in(meta), std::vector<std::string>{"take.json"});
  }
}

namespace {

// A file system of `kib` KiB mounted over `dir` for as long as the object
// lives; `mounted` says whether that was possible here.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& dir, int kib) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = sh("mount -t tmpfs -o size=" + std::to_string(kib) + "k vt-small '" + dir.string() + "' && echo ok") ==
               "ok\n";
  }
  ~SmallFileSystem() {
    if (mounted_) sh("umount '" + dir_.string() + "'");
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

}  // namespace

TEST(NativeRecording, FullRecordingsDiskLeavesNoPartialVideoAndSaysWhereTheSegmentsAre) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> segments;
  } cases[] = {
      {"one segment, copied to another file system", "sleep 2000\nnative_recording_stop {}\n", {"take.seg1.mp4"}},
      {"two segments, joined",
       "sleep 1500\nnative_recording_pause {}\nnative_recording_resume {}\nsleep 1500\nnative_recording_stop {}\n",
       {"take.seg1.mp4", "take.seg2.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path videos = s.dir() / "videos";
    const fs::path meta = s.dir() / "data/com.vantorel.desktop/recordings-meta";
    SmallFileSystem small(videos, 64);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs the right to mount)";
    // A picture that changes and sound on both sides: a recording far larger
    // than the file system.
    MovingWindow window;
    play_tones(s.dir(), 10);
    auto out = results(s.run(std::string("native_recording_start ") + kRequest + "\n" + c.script));
    ASSERT_FALSE(out.empty());
    const Json stopped = out.back()["result"];
    ASSERT_TRUE(stopped.is_object()) << out.back().dump();
    ASSERT_EQ(stopped["completed"], false) << "the recording fitted: " << stopped.dump();
    for (const auto& name : c.segments) {
      ASSERT_TRUE(fs::exists(meta / name)) << name;
      EXPECT_GT(played_seconds(meta / name), 1.0) << name << " still plays";
    }
    std::string where;
    for (const auto& name : c.segments) where += (where.empty() ? " " : ", ") + name;
    EXPECT_EQ(stopped["error"], "не удалось сохранить запись: на диске закончилось место (" + videos.string() +
                                    "). Фрагменты записи остались в папке " + meta.string() + ":" + where);
    EXPECT_EQ(stopped["completed"], false);
    EXPECT_EQ(stopped["sizeBytes"], 0);
    EXPECT_EQ(names_in(videos), std::vector<std::string>{}) << "nothing partial is left";
    auto manifest = read_manifest(read_file(meta / "take.json").value());
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->status, "failed");
    EXPECT_EQ(manifest->segments.size(), c.segments.size());
  }
}
