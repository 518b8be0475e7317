// CPU and memory of a native recording of the whole 1920x1080 test screen at
// 30 fps with system sound and microphone, run through vantorel-cli, against
// the ffmpeg command line grabbing the same screen (x11grab) and the same two
// PulseAudio sources with the same codec settings (libx264 veryfast at the
// recording's bit rate, a key frame every 30 frames, no B-frames, AAC 128k,
// fragmented MP4).
//
//   bench/run.sh recording        or        build/bench/recording_bench [seconds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Usage {
  double cpu_s = 0;
  long max_rss_kb = 0;
  double wall_s = 0;
};

Usage run(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Usage u;
  u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  u.max_rss_kb = ru.ru_maxrss;
  u.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path dir = fs::temp_directory_path() / ("vt-rec-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data/com.vantorel.desktop");
  std::ofstream(dir / "data/com.vantorel.desktop/settings.json")
      << "{\"recordingsDir\":\"" << (dir / "videos").string() << "\"}";
  std::ofstream(dir / "script.txt")
      << "native_recording_start {\"request\":{\"fps\":30,\"maxWidth\":1920,\"maxHeight\":1080,"
         "\"quality\":\"high\",\"micDeviceId\":\"mic\",\"fileStem\":\"bench\"}}\n"
      << "sleep " << seconds * 1000 << "\nnative_recording_stop {}\n";
  const std::string env = "env XDG_DATA_HOME=" + (dir / "data").string() + " XDG_STATE_HOME=" + (dir / "state").string() +
                          " XDG_CONFIG_HOME=" + (dir / "config").string() + " ";
  const Usage ours = run(env + VANTOREL_BINARY_DIR "/vantorel-cli run < " + (dir / "script.txt").string() +
                         " > " + (dir / "cli.out").string());

  const char* display = std::getenv("DISPLAY");
  // 1080p at 30 fps records at 6 Mbit/s.
  const std::string ffmpeg =
      "ffmpeg -y -v error -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i " +
      std::string(display ? display : ":0") +
      "+0,0 -f pulse -sample_rate 48000 -channels 2 -i sys.monitor -f pulse -sample_rate 48000 -channels 2 -i mic "
      "-map 0:v -map 1:a -map 2:a -t " +
      std::to_string(seconds) +
      " -c:v libx264 -preset veryfast -b:v 6000000 -g 30 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 128000 "
      "-movflags frag_keyframe+empty_moov+default_base_moof -min_frag_duration 5000000 -f mp4 " +
      (dir / "ffmpeg.mp4").string() + " < /dev/null";
  const Usage theirs = run(ffmpeg);

  std::printf("native recording:  %.3f CPU-s per s, max RSS %ld KiB (%.1f s wall)\n", ours.cpu_s / seconds,
              ours.max_rss_kb, ours.wall_s);
  std::printf("ffmpeg x11grab:    %.3f CPU-s per s, max RSS %ld KiB (%.1f s wall)\n", theirs.cpu_s / seconds,
              theirs.max_rss_kb, theirs.wall_s);
  std::printf("CPU ratio recording / ffmpeg: %.2fx (goal: at most 1.0x)\n", ours.cpu_s / theirs.cpu_s);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
