// The MP4 segment writer on generated frames and tones, checked with ffprobe
// and ffmpeg as a user's player would read the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/mp4_writer.h"
#include "util/json.h"
#include "../support/shell.h"

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

// Time stamps handed to the writer are in nanoseconds. Three seconds already overflow a signed
// 32-bit integer, so products with this constant stay in 64 bits.
constexpr std::int64_t kSecond = 1'000'000'000;

// Only the printed text comes back, no exit status, so callers judge a command by what it printed.
std::string run(const std::string& cmd) { return vt_test::shell_output(cmd); }

// The path goes to the shell in single quotes: spaces survive, a single quote in it would not.
// Output that does not parse fails the test but still returns an empty object, so the caller runs
// on.
Json probe(const fs::path& file, const std::string& what) {
  auto text = run("ffprobe -v error " + what + " -of json '" + file.string() + "'");
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json::object();
}

// Screen-like frames: a gradient with a box that moves every frame.
struct FrameSource {
  std::uint32_t w, h;
  // Four bytes a pixel, rows without padding. This one buffer serves every frame of the source.
  std::vector<std::uint8_t> pixels;
  FrameSource(std::uint32_t width, std::uint32_t height) : w(width), h(height), pixels(width * height * 4) {}
  // Redraws the whole buffer and returns a view of it. The next call overwrites the pixels an
  // earlier VideoFrame points to, so hand one on before asking for the next.
  VideoFrame frame(int i) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &pixels[(y * w + x) * 4];
        // The box is 40 pixels square and moves 4 pixels right per frame, wrapping at the width.
        // With w = 640, frame 159 puts its left edge at 636, where the border cuts it to 4
        // columns, and frame 160 starts at 0 again.
        bool box = x >= static_cast<std::uint32_t>(i * 4) % w && x < static_cast<std::uint32_t>(i * 4) % w + 40 &&
                   y >= h / 3 && y < h / 3 + 40;
        p[0] = box ? 255 : static_cast<std::uint8_t>(x);
        p[1] = box ? 255 : static_cast<std::uint8_t>(y);
        // Adding i changes the background in every frame too, not only where the box is. The casts
        // wrap at 256, which gives repeating ramps.
        p[2] = box ? 0 : static_cast<std::uint8_t>(x + y + i);
        p[3] = 0;
      }
    return VideoFrame{pixels.data(), static_cast<int>(w * 4), w, h};
  }
};

// Interleaved stereo with the same value on both channels. The phase follows from first_frame, so
// a buffer starting at frame 400 continues the one that covered 0 to 399 without a jump.
std::vector<float> tone(double hz, std::size_t frames, std::size_t first_frame, float amplitude = 0.5f) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    float v = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(first_frame + i) / 48000.0));
    s[2 * i] = s[2 * i + 1] = v;
  }
  return s;
}

// Feeds `seconds` of 30 fps video and 10 ms sound buffers, stamped from t0.
void feed(Mp4Writer& w, FrameSource& src, double seconds, std::int64_t t0, bool mic = true, int first_frame = 0) {
  const int fps = 30;
  int frames = static_cast<int>(seconds * fps);
  // 48000 / 30 = 1600 sample frames per picture. A call with first_frame 30 therefore starts its
  // sound at 48000, one second after t0, exactly where a first call of one second stopped.
  std::size_t audio_frame = static_cast<std::size_t>(first_frame) * 1600;
  for (int i = first_frame; i < first_frame + frames; ++i) {
    // Computed from i each time, so rounding does not add up: frame 1 is at 33,333,333 ns and
    // frame 30 at exactly one second.
    std::int64_t t = t0 + static_cast<std::int64_t>(i) * kSecond / fps;
    // Faster than real time: a frame the encoder has no room for yet is handed over again.
    VideoFrame f = src.frame(i);
    while (!w.append_video(f, t) && !w.video_broken()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 1600 sample frames per video frame at 48 kHz, in buffers of 400.
    for (int k = 0; k < 4; ++k) {
      // The same clock as the pictures: the second buffer, at sample frame 400, is stamped
      // 8,333,333 ns after t0.
      std::int64_t ta = t0 + static_cast<std::int64_t>(audio_frame) * kSecond / 48000;
      auto sys = tone(440, 400, audio_frame);
      w.append_audio(AudioTrack::system, sys.data(), 400, 48000, 2, ta);
      if (mic) {
        // Twice the pitch and half the amplitude of the system tone, so the two tracks can be told
        // apart by loudness.
        auto m = tone(880, 400, audio_frame, 0.25f);
        w.append_audio(AudioTrack::mic, m.data(), 400, 48000, 2, ta);
      }
      audio_frame += 400;
    }
  }
}

// The offset is the absolute position of the box's header and the size includes that header, so
// children start at offset + 8 and end at offset + size.
struct Box {
  std::string type;
  std::uint64_t offset, size;
};

// Each byte passes through unsigned char first; where char is signed, a byte from 0x80 up would
// otherwise smear ones over the higher bits. The caller must make sure that at + 3 lies inside the
// string.
std::uint32_t be32(const std::string& d, std::uint64_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
         static_cast<unsigned char>(d[at + 3]);
}

// Boxes inside [begin, end) that lie there whole.
std::vector<Box> boxes(const std::string& d, std::uint64_t begin, std::uint64_t end) {
  std::vector<Box> out;
  std::uint64_t at = begin;
  while (at + 8 <= end) {
    std::uint64_t size = be32(d, at);
    std::string type = d.substr(at + 4, 4);
    // A size field of 1 means that the real size is the 64-bit number after the type, in bytes 8
    // to 15 of the box.
    if (size == 1 && at + 16 <= end) size = static_cast<std::uint64_t>(be32(d, at + 8)) << 32 | be32(d, at + 12);
    // A size below 8 cannot cover its own header, and a size of 0 would keep the loop in place. A
    // box running past the end, such as an mdat still being written, ends the walk and is left
    // out.
    if (size < 8 || at + size > end) break;
    out.push_back({type, at, size});
    at += size;
  }
  return out;
}

// A file that cannot be opened gives an empty string, so polling for a file not yet created simply
// finds no fragments.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Start times (s) of the video track in each complete moof+mdat pair.
std::vector<double> fragment_starts(const fs::path& file) {
  std::string d = read_all(file);
  auto top = boxes(d, 0, d.size());
  std::vector<double> starts;
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < top.size(); ++i) {
    if (top[i].type != "moof" || top[i + 1].type != "mdat") continue;
    for (const auto& traf : boxes(d, top[i].offset + 8, top[i].offset + top[i].size)) {
      if (traf.type != "traf") continue;
      std::uint32_t track = 0;
      std::optional<std::uint64_t> base;
      for (const auto& b : boxes(d, traf.offset + 8, traf.offset + traf.size)) {
        // Eight bytes of header and four of version and flags come before the track number.
        if (b.type == "tfhd") track = be32(d, b.offset + 12);
        // Version 1 stores the decode time in 64 bits, version 0 in 32; the version is the first
        // byte after the header.
        if (b.type == "tfdt")
          base = d[b.offset + 8] == 1 ? (static_cast<std::uint64_t>(be32(d, b.offset + 12)) << 32 | be32(d, b.offset + 16))
                                      : be32(d, b.offset + 12);
      }
      // Track 1 is taken as the video, with 90000 units a second: a base of 450000 becomes 5.0.
      if (track == 1 && base) starts.push_back(static_cast<double>(*base) / 90000.0);
    }
  }
  return starts;
}

class Mp4WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name gives each test its own folder, even when several test processes
    // run side by side.
    dir_ = fs::temp_directory_path() / ("vantorel-writer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  WriterOptions options(const std::string& name, std::uint32_t w = 320, std::uint32_t h = 240) {
    WriterOptions o;
    o.path = dir_ / name;
    o.width = w;
    o.height = h;
    o.fps = 30;
    o.video_bitrate = 1'500'000;
    return o;
  }
  fs::path dir_;
};

}  // namespace

TEST_F(Mp4WriterTest, OneVideoAndTwoSoundTracksInFragmentsAboutFiveSecondsApart) {
  auto o = options("seg.mp4");
  // The temporary stream closes at the end of this statement, so the old bytes are in the file
  // before open() meets them.
  std::ofstream(o.path) << "an older file at the same path";
  auto w = Mp4Writer::open(o);
  ASSERT_TRUE(w.ok()) << w.error();
  FrameSource src(640, 480);  // scaled down to the output size
  std::int64_t t0 = 1'000 * kSecond;
  // Two seconds of sound before the first frame: dropped, no flag.
  for (int k = 0; k < 200; ++k) {
    // 480 sample frames are 10 ms. The last buffer is stamped 10 ms before t0 and so ends just
    // where the first picture begins.
    auto s = tone(440, 480, 0);
    EXPECT_FALSE((*w)->append_audio(AudioTrack::system, s.data(), 480, 48000, 2, t0 - 2 * kSecond + k * kSecond / 100));
  }
  EXPECT_FALSE((*w)->session_started());
  feed(**w, src, 16.0, t0);
  auto done = (*w)->finish();
  ASSERT_TRUE(done.ok()) << done.error();
  // Asked after finish(), so a track that broke during the final flush would show as well.
  EXPECT_FALSE((*w)->system_broken() || (*w)->mic_broken() || (*w)->video_broken());

  Json streams = probe(o.path, "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 3u) << dump(streams);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], 320);
  EXPECT_EQ(streams[0]["height"], 240);
  for (int i : {1, 2}) {
    EXPECT_EQ(streams[i]["codec_name"], "aac");
    EXPECT_EQ(streams[i]["sample_rate"], "48000");
    EXPECT_EQ(streams[i]["channels"], 2);
  }
  // The sound starts with the first frame: no two seconds of sound ahead of the picture.
  double vdur = std::stod(streams[0]["duration"].get<std::string>());
  double adur = std::stod(streams[1]["duration"].get<std::string>());
  EXPECT_NEAR(vdur, 16.0, 0.1);
  // Had the two early seconds been kept, the sound would last about 18 s against 16 s of video.
  EXPECT_NEAR(adur, vdur, 0.1);

  // A key frame at least every 30 frames.
  Json packets = probe(o.path, "-select_streams v -show_entries packet=flags")["packets"];
  // Counts the packets between key frames: with a key frame every 30 frames the longest run is 29.
  int since_key = 0, longest = 0, keys = 0;
  for (const auto& p : packets) {
    if (p["flags"].get<std::string>().find('K') != std::string::npos) {
      ++keys;
      since_key = 0;
    } else {
      longest = std::max(longest, ++since_key);
    }
  }
  // 16 s at 30 fps; feed() hands refused frames over again, so none may be missing.
  EXPECT_EQ(packets.size(), 480u);
  EXPECT_GE(keys, 16);
  EXPECT_LT(longest, 30);

  auto starts = fragment_starts(o.path);
  ASSERT_GE(starts.size(), 3u);
  for (size_t i = 1; i < starts.size(); ++i) {
    // A fragment closes at the first key frame after 5 s, and key frames are at most a second
    // apart, so the gap lies between 5 and 6 s, with 0.1 s of slack on both sides.
    EXPECT_GE(starts[i] - starts[i - 1], 4.9) << i;
    EXPECT_LE(starts[i] - starts[i - 1], 6.1) << i;
  }
  EXPECT_EQ(run("ffmpeg -v error -i '" + o.path.string() + "' -f null -"), "");

  // System sound on the first sound track, the microphone on the second.
  for (auto [track, rms] : {std::pair{0, 0.5 / std::sqrt(2.0)}, std::pair{1, 0.25 / std::sqrt(2.0)}}) {
    std::string raw = run("ffmpeg -v error -i '" + o.path.string() + "' -map 0:a:" + std::to_string(track) +
                          " -ss 1 -t 10 -f f32le -");
    // More than 48000 samples of 4 bytes must have arrived; this also keeps the division by n
    // below away from zero.
    ASSERT_GT(raw.size(), 48000u * 4) << track;
    double sum = 0;
    std::size_t n = raw.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
      float v;
      std::memcpy(&v, raw.data() + 4 * i, 4);
      sum += static_cast<double>(v) * v;
    }
    // A sine of amplitude A has an RMS of A / √2, about 0.354 and 0.177 here, so swapped tracks
    // would miss the 10% tolerance by far.
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(n)), rms, rms * 0.1) << "track " << track;
  }
}

TEST_F(Mp4WriterTest, NoFrameAtAllGivesTheTextAndLeavesNoFile) {
  auto o = options("empty.mp4");
  auto w = Mp4Writer::open(o);
  ASSERT_TRUE(w.ok()) << w.error();
  auto s = tone(440, 480, 0);
  EXPECT_FALSE((*w)->append_audio(AudioTrack::mic, s.data(), 480, 48000, 2, 0));
  auto r = (*w)->finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "запись не получила ни одного кадра");
  EXPECT_FALSE(fs::exists(o.path));
  // Sound that came before any picture is dropped without marking its track as broken.
  EXPECT_FALSE((*w)->mic_broken());
}

TEST_F(Mp4WriterTest, OpenFailures) {
  auto bad_name = options("x");
  // The bytes FF and FE occur in no valid UTF-8 text.
  bad_name.path = dir_ / std::string("\xff\xfe.mp4");
  auto r = Mp4Writer::open(bad_name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "путь записи содержит недопустимые символы");

  auto no_dir = options("x");
  no_dir.path = dir_ / "missing" / "seg.mp4";
  r = Mp4Writer::open(no_dir);
  ASSERT_FALSE(r.ok());
  // Only the start of the message is fixed; what follows is not compared.
  EXPECT_EQ(r.error().rfind("не удалось создать файл записи: ", 0), 0u) << r.error();

  auto odd = options("odd.mp4", 321, 240);  // H.264 in 4:2:0 needs even sizes
  r = Mp4Writer::open(odd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "видеодорожка не принята записью");
  EXPECT_FALSE(fs::exists(odd.path));
}

TEST_F(Mp4WriterTest, OneSourceOnlyStillHasBothSoundTracksAndAWrongFormatClosesOnlyItsTrack) {
  auto o = options("mic-only.mp4");
  auto w = Mp4Writer::open(o);
  ASSERT_TRUE(w.ok()) << w.error();
  FrameSource src(320, 240);
  feed(**w, src, 1.0, 0, /*mic=*/false);
  auto mono = std::vector<float>(441, 0.1f);
  EXPECT_FALSE((*w)->append_audio(AudioTrack::mic, mono.data(), 441, 44100, 1, kSecond));
  EXPECT_TRUE((*w)->mic_broken());
  // The same t0 with first_frame 30 continues the time line at one second instead of starting
  // over.
  feed(**w, src, 1.0, 0, /*mic=*/false, 30);
  EXPECT_FALSE((*w)->system_broken());
  ASSERT_TRUE((*w)->finish().ok());
  Json streams = probe(o.path, "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 3u);
  // The microphone track is declared although no buffer was accepted for it.
  EXPECT_EQ(streams[2]["codec_name"], "aac");
  EXPECT_EQ(run("ffmpeg -v error -i '" + o.path.string() + "' -map 0:v -map 0:a:0 -f null -"), "");
}

TEST_F(Mp4WriterTest, EncoderLagDropsAndCountsFramesWithoutEndingTheSegment) {
  auto o = options("lag.mp4", 1280, 720);
  o.max_pending_frames = 1;
  auto w = Mp4Writer::open(o);
  ASSERT_TRUE(w.ok()) << w.error();
  FrameSource src(1280, 720);
  int accepted = 0;
  // Unlike feed(), a refused frame is not offered again, so each call ends as accepted or dropped
  // and the two counts must add up to 90.
  for (int i = 0; i < 90; ++i) accepted += (*w)->append_video(src.frame(i), i * kSecond / 30) ? 1 : 0;
  auto r = (*w)->finish();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE((*w)->video_broken());
  EXPECT_GT((*w)->frames_dropped(), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(accepted) + (*w)->frames_dropped(), 90u);
  Json packets = probe(o.path, "-select_streams v -show_entries packet=pts")["packets"];
  EXPECT_EQ(packets.size(), static_cast<size_t>(accepted));
}

namespace {

// Runs `body` in a child process; returns its exit status.
template <class F>
pid_t fork_child(F body) {
  // Text still waiting in stdio buffers would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit with the body's result, so it never runs on into the rest of
    // the parent's test.
    int code = body();
    ::_exit(code);
  }
  // The parent gets the child's process id, which it needs for waitpid and kill.
  return pid;
}

}  // namespace

TEST_F(Mp4WriterTest, AFailedWriteReachesFinish) {
  auto o = options("full.mp4");
  // The child may write 300 kB, then the file system refuses (EFBIG).
  pid_t pid = fork_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are equal, in bytes, and bind only the child. With SIGXFSZ ignored, a
    // write over the limit returns an error instead of killing the process.
    rlimit lim{300'000, 300'000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto w = Mp4Writer::open(o);
    // A failed expectation in the child would not reach the parent's test result, so each step has
    // its own exit code.
    if (!w) return 10;
    FrameSource src(320, 240);
    // Once the write has failed, feed() still returns, because its retry loop gives up when
    // video_broken() is set.
    feed(**w, src, 20.0, 0);
    auto r = (*w)->finish();
    if (r.ok()) return 11;
    if (r.error().rfind("запись не завершилась: ", 0) != 0) return 12;
    if (!(*w)->video_broken()) return 13;
    return 0;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code only has a meaning when the child ended by itself, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Mp4WriterTest, KilledWriterLeavesAFileThatPlaysUpToItsLastFragment) {
  auto o = options("killed.mp4");
  pid_t pid = fork_child([&] {
    auto w = Mp4Writer::open(o);
    if (!w) return 10;
    FrameSource src(320, 240);
    // Twelve seconds close the fragments 0-5 s and 5-10 s and leave 10-12 s open.
    feed(**w, src, 12.0, 0);
    // pause() returns after a handled signal, hence the loop. The writer stays in scope, so its
    // destructor does not run either.
    for (;;) ::pause();  // killed here, the writer never finished
    return 0;
  });
  // Wait until two fragments (0-5 s and 5-10 s) are on disk.
  std::vector<double> starts;
  // Polls for at most 400 x 50 ms = 20 s, so a child that fails cannot hang the test.
  for (int i = 0; i < 400 && starts.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    starts = fragment_starts(o.path);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked only after the child is killed and reaped, since a failed ASSERT returns at once and
  // would leave it running.
  ASSERT_EQ(starts.size(), 2u);
  starts = fragment_starts(o.path);
  EXPECT_EQ(starts.size(), 2u);

  EXPECT_EQ(run("ffmpeg -v error -i '" + o.path.string() + "' -map 0 -f null -"), "");
  Json streams = probe(o.path, "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 3u);
  Json frames = probe(o.path, "-select_streams v -count_frames -show_entries stream=nb_read_frames")["streams"];
  // Two whole fragments of 5 s at 30 fps; the open third one is lost.
  EXPECT_EQ(frames[0]["nb_read_frames"], "300");
}
