// CPU and memory of a native recording of the whole 1920x1080 test screen at
// 30 fps with system sound and microphone, run through vantorel-cli, against
// the ffmpeg command line grabbing the same screen (x11grab) and the same two
// PulseAudio sources with the same codec settings (libx264 superfast without
// look-ahead at the recording's bit rate, a key frame every second, no
// B-frames, AAC 128k, fragmented MP4). The command line encodes every tick;
// the recorder writes no frame for a tick at which the screen did not change,
// which the still scene shows.
//
// The two run in turns, three rounds, so both meet the same load of a shared
// machine; the order flips every round. While they record, tones play on
// both sound sources. CPU is the
// user and system time of the whole process (all its threads) divided by
// the length of the video it wrote; memory is its peak resident size.
//
// Each scene (the still test desktop, then a window that changes every
// frame) is measured in its own rounds.
//
//   bench/run.sh recording    or    build/bench/recording_bench [seconds] [vantorel-cli to measure]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

struct Usage {
  double cpu_s = 0;
  long max_rss_kb = 0;
  double recorded_s = 0;
  std::map<std::string, double> threads;  // CPU seconds by thread name
};

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// CPU seconds of every thread of `pid` so far, by thread id, with its name.
void sample_threads(pid_t pid, std::map<int, std::pair<std::string, double>>& seen) {
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream f(it->path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    seen[std::stoi(it->path().filename().string())] = {line.substr(open + 1, close - open - 1),
                                                       (utime + stime) / tick};
  }
}

double video_seconds(const fs::path& video);

Usage run(const std::string& cmd, const fs::path& video) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::map<int, std::pair<std::string, double>> seen;
  int status = 0;
  rusage ru{};
  for (;;) {
    sample_threads(pid, seen);
    const pid_t done = ::wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Usage u;
  u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  u.max_rss_kb = ru.ru_maxrss;
  for (const auto& [tid, t] : seen) u.threads[t.first] += t.second;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
  u.recorded_s = video_seconds(video);
  if (u.recorded_s <= 0) std::fprintf(stderr, "no video from: %s\n", cmd.c_str());
  return u;
}

// A window over most of the screen whose picture changes every frame, drawn
// by a child process until it is killed.
pid_t start_moving_window() {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(nullptr);
  if (!d) ::_exit(1);
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 100, 80, 1600, 900, 0, 0, 0xf0f0f0);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (unsigned long i = 0;; ++i) {
    // Lines of "text" that scroll, and a box that moves across them.
    XSetForeground(d, gc, 0xf0f0f0);
    XFillRectangle(d, w, gc, 0, 0, 1600, 900);
    XSetForeground(d, gc, 0x303030);
    for (int row = 0; row < 60; ++row) {
      const int y = static_cast<int>((row * 15 + 900 - i * 2 % 900) % 900);
      for (int word = 0; word < 12; ++word) {
        XFillRectangle(d, w, gc, 40 + word * 125, y, 40 + static_cast<int>((row * 7 + word * 13) % 70), 9);
      }
    }
    XSetForeground(d, gc, (i * 0x010305UL) & 0xffffffUL);
    XFillRectangle(d, w, gc, static_cast<int>(i * 9 % 1400), 300, 200, 200);
    XSync(d, False);
    ::usleep(1'000'000 / 30);
  }
}

// Plays the file on the sink until killed.
pid_t start_player(const std::string& sink, const std::string& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("paplay", "paplay", ("--device=" + sink).c_str(), file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void print_threads(const char* who, const Usage& u) {
  std::vector<std::pair<double, std::string>> top;
  for (const auto& [name, s] : u.threads) top.emplace_back(s, name);
  std::sort(top.rbegin(), top.rend());
  std::printf("  %s threads:", who);
  for (std::size_t i = 0; i < top.size() && i < 6; ++i) std::printf(" %s %.1fs;", top[i].second.c_str(), top[i].first);
  std::printf("\n");
}

// The length of the video stream: from its first frame to the end of its
// last, read from the packets (a fragmented file's header says nothing).
double video_seconds(const fs::path& video) {
  const std::string times = shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
                                  "-of csv=p=0 '" + video.string() + "' 2>/dev/null");
  double first = -1, end = 0;
  std::istringstream lines(times);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double pts = std::atof(line.c_str()), duration = std::atof(line.c_str() + comma + 1);
    if (first < 0) first = pts;
    end = std::max(end, pts + duration);
  }
  return first < 0 ? 0 : end - first;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  // Another build of the command line can be measured against the same ffmpeg.
  const std::string cli = argc > 2 ? argv[2] : VANTOREL_BINARY_DIR "/vantorel-cli";
  const int rounds = 3;
  const fs::path dir = fs::temp_directory_path() / ("vt-rec-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data/com.vantorel.desktop");
  std::ofstream(dir / "data/com.vantorel.desktop/settings.json")
      << "{\"recordingsDir\":\"" << (dir / "videos").string() << "\"}";
  const std::string env = "env XDG_DATA_HOME=" + (dir / "data").string() + " XDG_STATE_HOME=" + (dir / "state").string() +
                          " XDG_CONFIG_HOME=" + (dir / "config").string() + " ";
  const char* display = std::getenv("DISPLAY");

  const std::string tone = (dir / "tone.wav").string();
  shell("sox -n -r 48000 -c 2 '" + tone + "' synth " + std::to_string((seconds + 15) * rounds * 4 + 60) +
        " sine 440 vol 0.3 2>/dev/null");
  const pid_t players[] = {start_player("sys", tone), start_player("micsink", tone)};
  std::this_thread::sleep_for(std::chrono::seconds(1));

  double worst = 0;
  int take = 0;
  for (const bool changing : {false, true}) {
    const pid_t window = changing ? start_moving_window() : -1;
    std::printf("== %s, 1920x1080 at 30 fps, system sound and microphone, %d s a take\n",
                changing ? "a window changing every frame" : "the still test desktop", seconds);
    for (int r = 1; r <= rounds; ++r) {
      const std::string stem = "bench" + std::to_string(++take);
      std::ofstream(dir / "script.txt")
          << "native_recording_start {\"request\":{\"fps\":30,\"maxWidth\":1920,\"maxHeight\":1080,"
             "\"quality\":\"high\",\"micDeviceId\":\"mic\",\"fileStem\":\""
          << stem << "\"}}\n"
          << "sleep " << seconds * 1000 << "\nnative_recording_stop {}\n";
      const std::string ours_cmd =
          env + cli + " run < " + (dir / "script.txt").string() + " > " + (dir / "cli.out").string();
      const fs::path ffmpeg_out = dir / (stem + "-ffmpeg.mp4");
      // 1080p at 30 fps records at 6 Mbit/s.
      const std::string ffmpeg_cmd =
          "ffmpeg -y -v error -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i " +
          std::string(display ? display : ":0") +
          "+0,0 -f pulse -sample_rate 48000 -channels 2 -i sys.monitor -f pulse -sample_rate 48000 -channels 2 -i mic "
          "-map 0:v -map 1:a -map 2:a -t " +
          std::to_string(seconds) +
          " -c:v libx264 -preset superfast -tune zerolatency -b:v 6000000 -g 60 -force_key_frames 'expr:gte(t,n_forced)' "
          "-bf 0 -pix_fmt yuv420p -c:a aac -b:a 128000 "
          "-movflags frag_keyframe+empty_moov+default_base_moof -min_frag_duration 5000000 -f mp4 " +
          ffmpeg_out.string() + " < /dev/null";
      Usage ours, theirs;
      if (r % 2 == 1) {
        ours = run(ours_cmd, dir / "videos" / (stem + ".mp4"));
        theirs = run(ffmpeg_cmd, ffmpeg_out);
      } else {
        theirs = run(ffmpeg_cmd, ffmpeg_out);
        ours = run(ours_cmd, dir / "videos" / (stem + ".mp4"));
      }
      const double a = ours.cpu_s / ours.recorded_s, b = theirs.cpu_s / theirs.recorded_s;
      worst = std::max(worst, a / b);
      std::printf("round %d: recording %.3f CPU-s/s (%.1f s), max RSS %ld KiB | ffmpeg %.3f CPU-s/s (%.1f s), "
                  "max RSS %ld KiB | ratio %.2fx\n",
                  r, a, ours.recorded_s, ours.max_rss_kb, b, theirs.recorded_s, theirs.max_rss_kb, a / b);
      print_threads("recording", ours);
      print_threads("ffmpeg", theirs);
      std::fflush(stdout);
    }
    if (window > 0) {
      ::kill(window, SIGKILL);
      ::waitpid(window, nullptr, 0);
    }
  }
  std::printf("CPU ratio recording / ffmpeg, worst of all rounds: %.2fx (goal: at most 1.0x)\n", worst);

  for (pid_t p : players) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
