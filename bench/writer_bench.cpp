// CPU cost of the MP4 segment writer at 1920x1080, 30 fps, from frames in
// memory, against the ffmpeg command line encoding the same frames with the
// same settings (libx264 superfast without look-ahead, 6 Mbit/s, a key frame
// every second, no B-frames, fragmented MP4). The writer also encodes its two AAC tracks; the
// command line encodes video only.
//
//   bench/run.sh writer        or        build/bench/writer_bench [seconds]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/mp4_writer.h"

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 30;
// The recording repeats these frames by index modulo 30, one second at 30 fps. A frame takes 1920
// * 1080 * 4 = 8294400 bytes, so the set holds about 249 MB.
constexpr int kDistinct = 30;

// CPU time of the whole process over all its threads, so work done on encoder threads counts too.
// Child processes are not included, which is why run_ffmpeg measures in another way.
double cpu_seconds_self() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Desktop-like frames: a window with lines of "text" that scroll, and a
// moving pointer-sized box.
std::vector<std::vector<std::uint8_t>> make_frames() {
  std::vector<std::vector<std::uint8_t>> frames(kDistinct, std::vector<std::uint8_t>(kW * kH * 4));
  // A fixed seed gives the same picture on each run, so results can be compared.
  std::uint32_t seed = 12345;
  std::vector<std::uint8_t> glyphs(kW * kH);
  for (auto& g : glyphs) {
    seed = seed * 1664525 + 1013904223;
    // The top byte is above 200 for 55 of its 256 values, so about 21% of the pixels are ink. The
    // multiplication wraps at 32 bits, which is well defined for unsigned values.
    g = (seed >> 24) > 200 ? 1 : 0;
  }
  for (int f = 0; f < kDistinct; ++f) {
    auto& px = frames[f];
    for (std::uint32_t y = 0; y < kH; ++y) {
      // The text moves up three rows per frame and wraps at the bottom: row 1070 of frame 10 shows
      // source row 1100 % 1080 = 20.
      std::uint32_t src_y = (y + static_cast<std::uint32_t>(f) * 3) % kH;
      // Lines are 18 rows high: source rows 0 to 11 hold text and 12 to 17 stay blank. 1080 is a
      // multiple of 18, so the wrap does not cut a line.
      bool text_row = (src_y / 6) % 3 != 2;
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint8_t* p = &px[(y * kW + x) * 4];
        bool ink = text_row && x > 200 && x < 1700 && glyphs[src_y * kW + x];
        // A horizontal gradient from 230 at the left to 249 at x = 1919, which still fits a byte.
        std::uint8_t bg = static_cast<std::uint8_t>(230 + (x * 20) / kW);
        // Bytes are blue, green, red and an unused zero, the order run_ffmpeg announces as bgr0.
        p[0] = ink ? 40 : bg;
        p[1] = ink ? 40 : bg;
        p[2] = ink ? 40 : static_cast<std::uint8_t>(bg - 10);
        p[3] = 0;
        // In the last frame, f = 29, the box starts at (1260, 790), so its 24 pixels stay inside
        // the picture.
        int bx = 100 + f * 40, by = 500 + f * 10;
        if (static_cast<int>(x) >= bx && static_cast<int>(x) < bx + 24 && static_cast<int>(y) >= by &&
            static_cast<int>(y) < by + 24) {
          p[0] = 0;
          p[1] = 0;
          p[2] = 220;
        }
      }
    }
  }
  return frames;
}

// Returns the CPU seconds spent from opening the writer to finishing the file. Making the test
// tone falls inside that span as well.
double run_writer(const std::vector<std::vector<std::uint8_t>>& frames, int total, const fs::path& out) {
  WriterOptions o;
  o.path = out;
  o.width = kW;
  o.height = kH;
  o.fps = kFps;
  o.video_bitrate = 6'000'000;
  double start = cpu_seconds_self();
  auto w = Mp4Writer::open(o);
  if (!w) {
    std::fprintf(stderr, "writer: %s\n", w.error().c_str());
    std::exit(1);
  }
  // 1600 samples at 48000 Hz last exactly one frame at 30 fps; two interleaved channels make 3200
  // floats.
  std::vector<float> sound(1600 * 2);
  for (int i = 0; i < total; ++i) {
    // The time in nanoseconds is worked out from the index instead of being added up, so rounding
    // does not build up: frame 1 is at 33333333 and frame 3 at exactly 100000000.
    std::int64_t t = static_cast<std::int64_t>(i) * 1'000'000'000 / kFps;
    VideoFrame f{frames[i % kDistinct].data(), static_cast<int>(kW * 4), kW, kH};
    // Frames from memory come faster than real time: one the encoder has no
    // room for yet is handed over again, so every frame is encoded.
    while (!(*w)->append_video(f, t) && !(*w)->video_broken()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::size_t k = 0; k < 1600; ++k) {
      // The phase runs on from the sample's place in the whole recording, so the tone has no jump
      // between blocks.
      float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i * 1600 + k) / 48000.0));
      sound[2 * k] = sound[2 * k + 1] = v;
    }
    (*w)->append_audio(AudioTrack::system, sound.data(), 1600, 48000, 2, t);
    (*w)->append_audio(AudioTrack::mic, sound.data(), 1600, 48000, 2, t);
  }
  // Finishing is measured too, so work left until the end is charged to the writer.
  auto r = (*w)->finish();
  if (!r.ok()) {
    std::fprintf(stderr, "writer: %s\n", r.error().c_str());
    std::exit(1);
  }
  return cpu_seconds_self() - start;
}

// Pipes the same frames to an ffmpeg child and returns the child's CPU time. What this process
// spends on filling the pipe is left out.
double run_ffmpeg(const std::vector<std::vector<std::uint8_t>>& frames, int total, const fs::path& out) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  // Used for the input rate and also for -g, which puts a key frame every 30 frames, or one
  // second.
  std::string fps = std::to_string(kFps);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[1]);
    ::execlp("ffmpeg", "ffmpeg", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", size.c_str(), "-r",
             fps.c_str(), "-i", "pipe:0", "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency", "-b:v", "6000000", "-g",
             fps.c_str(), "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
             "-min_frag_duration", "5000000", "-f", "mp4", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  for (int i = 0; i < total; ++i) {
    const auto& f = frames[i % kDistinct];
    size_t off = 0;
    // A pipe may take less than a whole frame per write, so the rest is offered again from `off`.
    while (off < f.size()) {
      ssize_t n = ::write(fds[1], f.data() + off, f.size() - off);
      // If ffmpeg has gone, write returns -1 here, because main ignores the SIGPIPE that would
      // otherwise kill the bench.
      if (n <= 0) std::exit(1);
      off += static_cast<size_t>(n);
    }
  }
  ::close(fds[1]);
  // Closing the write end is what tells ffmpeg that its input is over; with it open, ffmpeg would
  // go on reading and wait4 would not return.
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    std::exit(1);
  }
  // User and system time of this one child, as filled in by wait4.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  // Fractions of a frame are cut off; the default of 20 s gives 600 frames.
  int total = static_cast<int>(seconds * kFps);
  fs::path dir = fs::temp_directory_path() / ("vantorel-writer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Made before either clock starts, so drawing the frames costs neither side anything.
  auto frames = make_frames();

  auto wall = std::chrono::steady_clock::now();
  double ours = run_writer(frames, total, dir / "writer.mp4");
  double ours_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  wall = std::chrono::steady_clock::now();
  // Runs after the writer has finished, so the two encoders do not compete for cores.
  double theirs = run_ffmpeg(frames, total, dir / "ffmpeg.mp4");
  double theirs_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();

  std::printf("%.0f s of 1920x1080 at 30 fps (%u cores)\n", seconds, std::thread::hardware_concurrency());
  // CPU seconds are divided by the recording's length: 5 CPU-s for 20 s of video prints 0.250. The
  // wall time is given for the whole run.
  std::printf("writer (H.264 + 2 AAC):  %.3f CPU-s per s of recording  (%.2f s wall, %ju bytes)\n", ours / seconds,
              ours_wall, static_cast<std::uintmax_t>(fs::file_size(dir / "writer.mp4")));
  std::printf("ffmpeg CLI (H.264 only): %.3f CPU-s per s of recording  (%.2f s wall, %ju bytes)\n", theirs / seconds,
              theirs_wall, static_cast<std::uintmax_t>(fs::file_size(dir / "ffmpeg.mp4")));
  std::printf("ratio writer / ffmpeg:   %.2fx (goal: at most 1.0x)\n", ours / theirs);
  fs::remove_all(dir);
  return 0;
}
