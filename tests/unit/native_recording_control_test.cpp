// Recording control without a display: sizes and rates of a segment, ids and
// manifests on disk, and the assembly of generated segment files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "commands/native_recording/assembly.h"
#include "commands/native_recording/capture.h"
#include "commands/native_recording/control.h"
#include "commands/native_recording/recovery.h"
#include "lib/managed_state.h"
#include "platform/mp4_remux.h"
#include "platform/mp4_writer.h"
#include "util/atomic_file.h"
#include "../support/app_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

using vt_test::ScratchDir;

// Replaces whatever the file held. The default is not empty because an empty file has a meaning of
// its own here: a claimed name. The folder must exist, otherwise no file appears and nothing is
// reported.
void touch(const fs::path& p, const std::string& bytes = "x") {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A segment of `seconds` of 64x48 frames at 10 fps with silence on the
// tracks whose source is captured (both unless told otherwise).
fs::path write_segment(const fs::path& path, double seconds, bool system = true, bool mic = true) {
  WriterOptions o;
  o.path = path;
  o.width = 64;
  o.height = 48;
  o.fps = 10;
  o.video_bitrate = 200'000;
  o.max_pending_frames = 10'000;  // fed faster than real time: keep every frame
  auto writer = Mp4Writer::open(o);
  EXPECT_TRUE(writer.ok()) << (writer.ok() ? "" : writer.error());
  std::vector<std::uint8_t> pixels(64 * 48 * 4);
  // 4800 sample frames at 48 kHz are 100 ms, exactly one picture at 10 fps, so sound and video end
  // together.
  std::vector<float> silence(4800 * 2, 0.0f);
  // Rounded rather than cut off, so that a product just below a whole number does not lose a
  // frame; 5.5 s gives 55 frames.
  const auto frames = static_cast<int>(std::lround(seconds * 10));
  const std::int64_t t0 = 1'000'000'000;
  for (int i = 0; i < frames; ++i) {
    // The pattern shifts by 7 with each frame, so no two neighbouring pictures are equal.
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k + i * 7);
    const std::int64_t t = t0 + i * 100'000'000LL;
    EXPECT_TRUE((*writer)->append_video(VideoFrame{pixels.data(), 64 * 4, 64, 48}, t));
    // A source that is switched off gets no buffers at all, not silence; its track is still
    // declared in the file.
    if (system) (*writer)->append_audio(AudioTrack::system, silence.data(), 4800, 48000, 2, t);
    if (mic) (*writer)->append_audio(AudioTrack::mic, silence.data(), 4800, 48000, 2, t);
  }
  auto done = (*writer)->finish();
  EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
  return path;
}

// Byte offset where the first (or last) top-level box of `type` ends.
std::uint64_t end_of_box(const fs::path& path, const std::string& type, bool last = false) {
  // Walks from header to header by seeking, without reading the contents. The result is 0 when no
  // such box is found.
  std::ifstream f(path, std::ios::binary);
  std::uint64_t pos = 0;
  std::uint64_t found = 0;
  unsigned char h[8];
  while (f.seekg(static_cast<std::streamoff>(pos)) && f.read(reinterpret_cast<char*>(h), 8)) {
    const std::uint64_t size = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    // Also ends the walk at a box with a 64-bit size, which has 1 in this field.
    if (size < 8) break;
    pos += size;
    if (std::string(reinterpret_cast<char*>(h + 4), 4) == type) {
      found = pos;
      // Without `last` the first match is enough; with it the walk goes on and keeps the latest
      // match.
      if (!last) return found;
    }
  }
  return found;
}

// How many sound tracks the file declares; -1 when it does not open.
int sound_tracks(const fs::path& path) {
  AVFormatContext* ctx = nullptr;
  // On failure FFmpeg frees the context itself, so there is nothing to close on this path.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  int n = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) n += ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  avformat_close_input(&ctx);
  return n;
}

// Sorted because a directory lists its entries in no fixed order. Folders count as well, so a test
// that compares the result with a full list also notices leftovers.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a join killed before its rename leaves at `part`: the first half of a longer video.
void leave_partial_join(const fs::path& part) {
  // concat changes a path in place, so a copy is extended. The rename at the end takes the helper
  // name away again, and only `part` stays in the folder.
  const fs::path whole = write_segment(fs::path(part).concat(".whole"), 4.0);
  fs::resize_file(whole, fs::file_size(whole) / 2);
  fs::rename(whole, part);
}

}  // namespace

TEST(SegmentSettings, OutputSizeKeepsAspectWithinLimitsAndEven) {
  // Display size, limits, expected size. For 2560x1600 in 1920x1080 the two ratios are 0.75 and
  // 0.675; the smaller one wins and gives 1728x1080.
  struct Case {
    std::uint32_t dw, dh, mw, mh, w, h;
  } cases[] = {
      {1920, 1080, 1920, 1080, 1920, 1080},  // as large as the display
      {3840, 2160, 1920, 1080, 1920, 1080},  // scaled down by the limits
      {1280, 720, 3840, 2160, 1280, 720},    // never larger than the display
      {2560, 1600, 1920, 1080, 1728, 1080},  // height limits, width follows
      {1366, 768, 1000, 1000, 1000, 562},    // odd results round down to even
      {1, 1, 0, 0, 2, 2},                    // never below 2 x 2
  };
  for (const Case& c : cases) {
    OutputSize s = output_size(c.dw, c.dh, c.mw, c.mh);
    EXPECT_EQ(s.width, c.w) << c.dw << "x" << c.dh << " in " << c.mw << "x" << c.mh;
    EXPECT_EQ(s.height, c.h) << c.dw << "x" << c.dh << " in " << c.mw << "x" << c.mh;
  }
}

TEST(SegmentSettings, BitRateByHeightAndFrameRate) {
  // The steps at 480, 720 and 1080 include their own height, so 482 is already in the next one.
  // From 30 fps up the rate grows in proportion: 720 lines at 45 fps get 3,000,000 x 1.5 =
  // 4,500,000. Below that it does not shrink as far: 1080 lines at 10 fps expect 3,000,000, not a
  // third of 6,000,000.
  struct Case {
    std::uint32_t height, fps, rate;
  } cases[] = {
      {480, 30, 1'500'000},  {482, 30, 3'000'000},   {720, 30, 3'000'000},  {722, 30, 6'000'000},
      {1080, 30, 6'000'000}, {1082, 30, 16'000'000}, {1080, 60, 12'000'000}, {1080, 10, 3'000'000},
      {720, 45, 4'500'000},  {2160, 60, 32'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(video_bit_rate(c.height, c.fps), c.rate) << c.height << "p" << c.fps;
  // Rates outside 10 to 60 move to the nearer end instead of being refused.
  EXPECT_EQ(clamp_fps(5), 10u);
  EXPECT_EQ(clamp_fps(240), 60u);
  EXPECT_EQ(clamp_fps(30), 30u);
}

TEST(SegmentSettings, StopMessageNamesOnlyWhatWasLost) {
  // No error and no lost sound give no message at all. An error takes precedence: the last case
  // lost both sources, yet its text has only the error and the frame counts.
  struct Case {
    std::optional<std::string> error;
    bool system_lost, mic_lost;
    std::optional<std::string> text;
  } cases[] = {
      {std::nullopt, false, false, std::nullopt},
      {std::nullopt, false, true,
       "запись сохранена, но пропала часть звука: микрофон. Обычно это смена аудиоустройства посреди сессии."},
      {std::nullopt, true, false,
       "запись сохранена, но пропала часть звука: системный звук. Обычно это смена аудиоустройства посреди "
       "сессии."},
      {std::nullopt, true, true,
       "запись сохранена, но пропала часть звука: системный звук, микрофон. Обычно это смена аудиоустройства "
       "посреди сессии."},
      {"сбой", true, true, "сбой (кадров записано 7, отброшено 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_stop_message(c.error, 7, 2, c.system_lost, c.mic_lost), c.text);
  }
}

TEST(RecordingRequest, ReadsObjectAndArrayAndRefusesMissingKeys) {
  auto obj = recording_request_from_json(parse_json(R"({"fps":30,"maxWidth":1920,"maxHeight":1080,
      "quality":"high","displayIndex":1,"micDeviceId":"mic","fileStem":"a","audioCleanup":false})")
                                             .value());
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(obj->display_index, 1u);
  // The request names no sound source, so this is the default.
  EXPECT_EQ(obj->audio_source, "both");
  EXPECT_FALSE(obj->audio_cleanup);
  auto arr = recording_request_from_json(
      parse_json(R"([null,null,true,24,1280,720,"low","mic","s",true])").value());
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_TRUE(arr->ask_for_source);
  // The array form goes by position: counted from zero, entry 2 asks for the source, 3 is the
  // frame rate, 7 the sound source and 8 the stem.
  EXPECT_EQ(arr->fps, 24u);
  EXPECT_EQ(arr->audio_source, "mic");
  EXPECT_EQ(arr->file_stem, "s");
  auto missing = recording_request_from_json(parse_json(R"({"fps":30,"maxWidth":1,"maxHeight":1})").value());
  ASSERT_FALSE(missing.ok());
  // The message names the key that is missing.
  EXPECT_NE(missing.error().find("quality"), std::string::npos);
  // A number given as text is refused, not converted.
  EXPECT_FALSE(recording_request_from_json(parse_json(R"({"fps":"30","maxWidth":1,"maxHeight":1,"quality":"q"})")
                                               .value())
                   .ok());
}

TEST(RecordingIds, StemsAndUniqueness) {
  EXPECT_EQ(sanitize_stem("2026-12-16_101500"), "2026-12-16_101500");
  // Cyrillic letters, the space and the dot are dropped, while digits, Latin letters, hyphens and
  // underscores stay. The extension's letters therefore become part of the stem.
  EXPECT_EQ(sanitize_stem("Встреча 1.mp4"), "1mp4");
  EXPECT_EQ(sanitize_stem("Встреча ."), "");
  EXPECT_EQ(segment_video_path("/m/a", 3), fs::path("/m/a.seg3.mp4"));

  // The base a recording's files are named after: the stem as it is unless it is
  // too long for a file name.
  const std::string x128(128, 'x');
  // A stem with nothing usable left falls back to "native-" and the time in milliseconds. The last
  // case shows the order: cleaning comes before the cut to 128 characters, since cutting first
  // would spend part of the 128 on the dropped Cyrillic words.
  struct Case {
    std::optional<std::string> stem;
    std::string base;
  } cases[] = {
      {"2026-12-16_101500", "2026-12-16_101500"},
      {"Встреча 1.mp4", "1mp4"},
      {"Встреча .", "native-1700000000123"},
      {std::nullopt, "native-1700000000123"},
      {x128, x128},
      {x128 + "y", x128},
      {"Очень длинное название. " + x128 + std::string(5000, 'z'), x128},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_base(c.stem, 1700000000123), c.base) << c.stem.value_or("(none)");

  ScratchDir t;
  fs::create_directories(t / "rec");
  fs::create_directories(t / "meta");
  // The steps build on one another: each file added below takes the name the previous call
  // returned, and the next call has to move on by one.
  EXPECT_EQ(unique_id("a", t / "rec", t / "meta"), "a");
  touch(t / "rec/a.mp4");
  EXPECT_EQ(unique_id("a", t / "rec", t / "meta"), "a-2");
  // A manifest alone also takes the name, even with no video beside it.
  touch(t / "meta/a-2.json");
  EXPECT_EQ(unique_id("a", t / "rec", t / "meta"), "a-3");
  fs::create_directories(t / "meta/a-3.json");  // anything at the path counts
  EXPECT_EQ(unique_id("a", t / "rec", t / "meta"), "a-4");
}

TEST(RecordingManifest, WrittenInPlaceWhenTheTemporaryFileCannotBeUsed) {
  ScratchDir t;
  NativeRecordingManifest m;
  m.id = "x";
  m.status = "recording";
  ASSERT_TRUE(write_manifest(t / "x.json", m).ok());
  // The temporary file has been renamed onto the manifest, so nothing is left at its name.
  EXPECT_FALSE(fs::exists(t / "x.json.tmp"));
  EXPECT_EQ(read_manifest(read_file(t / "x.json").value()).value(), m);

  // A folder in the temporary file's place: the write goes to the manifest directly.
  fs::create_directories(t / "y.json.tmp/inner");
  m.id = "y";
  // The folder is not empty, so it can neither be opened as a file nor simply removed, and the
  // manifest must still be written.
  ASSERT_TRUE(write_manifest(t / "y.json", m).ok());
  EXPECT_EQ(read_manifest(read_file(t / "y.json").value()).value(), m);

  // Without the parent folder neither the temporary file nor the direct write can work, so this
  // time the error reaches the caller.
  auto failed = write_manifest(t / "missing/z.json", m);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("не удалось записать manifest: ", 0), 0u) << failed.error();
}

TEST(RecordingLocks, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  ScratchDir t;
  auto first = FileLock::try_acquire(t / "r.lock");
  ASSERT_TRUE(first.has_value());
  // The lock refuses a second holder within the same process too, which lets the recovery tests
  // play a live recorder without starting another process.
  EXPECT_FALSE(FileLock::try_acquire(t / "r.lock").has_value());
  first->release_and_remove();
  EXPECT_FALSE(fs::exists(t / "r.lock"));
  // Removing the file does not block the name: the next holder creates it again.
  EXPECT_TRUE(FileLock::try_acquire(t / "r.lock").has_value());
}

TEST(Assembly, JoinsSegmentsShiftedAndRemovesThem) {
  ScratchDir t;
  // Each entry names its video and leaves the other members empty or zero, as for a recording
  // without separate sound files.
  std::vector<SegmentFiles> segs{{write_segment(t / "a.seg1.mp4", 10.0), {}, {}, 0},
                                 {write_segment(t / "a.seg2.mp4", 5.5), {}, {}, 0}};
  touch(t / "a.mp4", "old");  // replaced
  auto r = assemble(std::nullopt, segs, t / "a.mp4");
  ASSERT_TRUE(r.ok()) << r.error();
  // 10,000 + 5,500 ms: the second segment is shifted by the full length of the first.
  EXPECT_EQ(r->video_ms, 15500u);
  EXPECT_TRUE(r->warnings.empty());
  // The sources go only after a join without warnings; the next test shows them kept when there is
  // one.
  EXPECT_FALSE(fs::exists(t / "a.seg1.mp4"));
  EXPECT_FALSE(fs::exists(t / "a.seg2.mp4"));
  const auto played = mp4::playable_ms(t / "a.mp4");
  ASSERT_TRUE(played.has_value());
  // One frame at 10 fps lasts 100 ms, and that is the tolerance.
  EXPECT_NEAR(static_cast<double>(*played), 15500.0, 100.0);
}

TEST(Assembly, EmptyFirstSegmentIsSkippedWithAWarningAndBothKept) {
  ScratchDir t;
  const fs::path empty = write_segment(t / "b.seg1.mp4", 3.0);
  fs::resize_file(empty, end_of_box(empty, "moov"));  // the header only, no frame
  std::vector<SegmentFiles> segs{{empty, {}, {}, 0}, {write_segment(t / "b.seg2.mp4", 2.0), {}, {}, 0}};
  auto r = assemble(std::nullopt, segs, t / "b.mp4");
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the second segment counts, and the skipped one adds no gap to the length.
  EXPECT_EQ(r->video_ms, 2000u);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0], "пустой фрагмент пропущен: " + empty.string());
  // A warning means that something was left out, so both sources stay on disk, even the one whose
  // content is in the result.
  EXPECT_TRUE(fs::exists(t / "b.seg1.mp4"));
  EXPECT_TRUE(fs::exists(t / "b.seg2.mp4"));
}

TEST(Assembly, SingleSegmentFailuresAndMoves) {
  ScratchDir t;
  // Zero bytes: the file exists but holds no header to read.
  touch(t / "c.seg1.mp4", "");
  auto broken = assemble(std::nullopt, {{t / "c.seg1.mp4", {}, {}, 0}}, t / "c.mp4");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "файл записи повреждён — плеер его не откроет");
  // After a failure the source stays, as it may be the only trace of the recording.
  EXPECT_TRUE(fs::exists(t / "c.seg1.mp4"));

  auto none = assemble(std::nullopt, {{t / "gone.seg1.mp4", {}, {}, 0}}, t / "g.mp4");
  ASSERT_FALSE(none.ok());
  // No listed file exists, which is a different answer from a file that exists and cannot be read.
  EXPECT_EQ(none.error(), "запись не оставила ни одного файла");

  // A listed file that is gone is left out; the one left is moved.
  std::vector<SegmentFiles> segs{{t / "gone.seg1.mp4", {}, {}, 0}, {write_segment(t / "d.seg2.mp4", 2.0), {}, {}, 0}};
  auto moved = assemble(std::nullopt, segs, t / "d.mp4");
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The missing segment neither fails the call nor adds to the length.
  EXPECT_EQ(moved->video_ms, 2000u);
  EXPECT_FALSE(fs::exists(t / "d.seg2.mp4"));
}

TEST(Assembly, TornSegmentKeepsItsReadableLength) {
  ScratchDir t;
  // Fragments close at the first key frame after 5 s: 0-5 s, 5-10 s, 10-12 s.
  const fs::path seg = write_segment(t / "e.seg1.mp4", 12.0);
  // Cuts 200 bytes before the end of the last mdat, which also drops whatever stood behind it. The
  // fragments before it stay whole.
  fs::resize_file(seg, end_of_box(seg, "mdat", true) - 200);  // cut inside the last fragment's data
  auto r = assemble(std::nullopt, {{seg, {}, {}, 0}}, t / "e.mp4");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->video_ms.has_value());
  // The first fragment must at least survive, and the whole 12 s can no longer be there. The exact
  // length depends on how much of the torn fragment can be read.
  EXPECT_GE(*r->video_ms, 5000u);
  EXPECT_LT(*r->video_ms, 12000u);
  // The reported length must be what a reader of the finished file gets, not what the recording
  // was meant to last.
  EXPECT_EQ(mp4::playable_ms(t / "e.mp4"), r->video_ms);
}

TEST(Assembly, SegmentsOfOneSoundSourceKeepBothSoundTracksWhenJoined) {
  struct Case {
    const char* name;
    bool system, mic;
  } cases[] = {
      {"microphone only", false, true},
      {"system sound only", true, false},
      {"no sound at all", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir t;
    std::vector<SegmentFiles> segs{{write_segment(t / "m.seg1.mp4", 1.0, c.system, c.mic), {}, {}, 0},
                                   {write_segment(t / "m.seg2.mp4", 1.0, c.system, c.mic), {}, {}, 0}};
    // Checks the starting point: the segments themselves declare both tracks. If they did not, the
    // check after the join would say nothing about the join.
    ASSERT_EQ(sound_tracks(segs[0].video), 2);
    auto r = assemble(std::nullopt, segs, t / "m.mp4");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sound_tracks(t / "m.mp4"), 2);
    // Tracks without any sound must not change the length: 1000 + 1000 ms.
    EXPECT_EQ(mp4::playable_ms(t / "m.mp4"), 2000u);
  }
}

TEST(Assembly, WhatAnEarlierJoinLeftAtItsPartialNameIsReplacedNotWrittenThrough) {
  // Each case prepares the partial name in a different way; `other` is the file that must come
  // through unchanged.
  struct Case {
    const char* name;
    std::function<void(const fs::path& part, const fs::path& other)> leave;
  } cases[] = {
      {"the first half of a longer join", [](const fs::path& part, const fs::path&) { leave_partial_join(part); }},
      {"a link to another file", [](const fs::path& part, const fs::path& other) { fs::create_symlink(other, part); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir t;
    touch(t / "other.txt", "the user's");
    // The final name plus ".part" is where a join writes before it renames the result into place.
    c.leave(t / "a.mp4.part", t / "other.txt");
    std::vector<SegmentFiles> segs{{write_segment(t / "a.seg1.mp4", 1.0), {}, {}, 0},
                                   {write_segment(t / "a.seg2.mp4", 1.5), {}, {}, 0}};
    auto r = assemble(std::nullopt, segs, t / "a.mp4");
    ASSERT_TRUE(r.ok()) << r.error();
    // 1000 + 1500 ms. The leftover was cut from a 4 s video, so any of it showing through would
    // change the length.
    EXPECT_EQ(r->video_ms, 2500u);
    // symlink_status looks at the entry itself. Plain status would follow a link and accept one
    // that had been renamed into place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "a.mp4")));
    EXPECT_EQ(mp4::playable_ms(t / "a.mp4"), 2500u);
    EXPECT_EQ(read_file(t / "other.txt").value(), "the user's");
    // The full list shows that the segments and the partial file are gone as well.
    EXPECT_EQ(names_in(t), (std::vector<std::string>{"a.mp4", "other.txt"}));
  }
}

TEST(Assembly, FinalNamesAreClaimedAndAnotherFileIsNeverReplaced) {
  ScratchDir t;
  fs::create_directories(t / "v");
  // A claim creates an empty file at the name. That is why the second call, with the same
  // argument, already gets a-2.
  auto first = claim_free_name(t / "v/a.mp4");
  auto second = claim_free_name(t / "v/a.mp4");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, t / "v/a.mp4");
  EXPECT_EQ(*second, t / "v/a-2.mp4");
  touch(t / "v/a-3.mp4", "someone's");
  // Names 1 to 3 are taken, two by claims and one by a foreign file, so the count goes on to 4.
  EXPECT_EQ(claim_free_name(t / "v/a.mp4").value(), t / "v/a-4.mp4");
  EXPECT_EQ(fs::file_size(t / "v/a.mp4"), 0u);
  // Only a claim that is still empty is let go.
  touch(t / "v/a-2.mp4", "written");
  release_claim(t / "v/a.mp4");
  release_claim(t / "v/a-2.mp4");
  // Only a.mp4 was still empty when it was released. a-2.mp4 had been written to and stays, and
  // a-4.mp4 was claimed but not released.
  EXPECT_EQ(names_in(t / "v"), (std::vector<std::string>{"a-2.mp4", "a-3.mp4", "a-4.mp4"}));
  auto nowhere = claim_free_name(t / "missing/a.mp4");
  // A claim does not create the folder it needs.
  EXPECT_FALSE(nowhere.ok());
}

TEST(RecordingStop, VideoOfAnotherProcessUnderTheSameNameIsKept) {
  // Another process with its own data folder finished a recording with the
  // same name into the same recordings folder while this one was recording.
  for (const std::vector<double>& lengths : {std::vector<double>{2.0}, std::vector<double>{2.0, 1.0}}) {
    SCOPED_TRACE(lengths.size());
    ScratchDir t;
    fs::create_directories(t / "meta");
    fs::create_directories(t / "rec");
    touch(t / "rec/take.mp4", "the other process's video");
    // Built by hand to look like a paused recording, so the stop can be tested without a display
    // or a running capture.
    ActiveRecording active;
    active.manifest_path = t / "meta/take.json";
    active.base_path = t / "meta/take";
    active.final_path = t / "rec/take.mp4";
    active.manifest.id = "take";
    active.manifest.status = std::string(kStatusPaused);
    // Segment numbers start at 1, the index into lengths at 0.
    for (std::uint32_t n = 1; n <= lengths.size(); ++n) {
      const fs::path video = segment_video_path(active.base_path, n);
      write_segment(video, lengths[n - 1]);
      active.segments.push_back({video, {}, {}, 0});
      // Overwritten on each pass, so in the end it names the latest segment.
      active.manifest.video_path = video.string();
    }
    const NativeRecordingResult r = finish_active(active);
    EXPECT_TRUE(r.completed) << r.error.value_or("");
    // The name is chosen when the recording ends, not from final_path as it was set at the start.
    EXPECT_EQ(r.path, (t / "rec/take-2.mp4").string());
    // Compared inside EXPECT_TRUE so that a failure does not print a whole video file into the
    // test output.
    EXPECT_TRUE(read_file(t / "rec/take.mp4").value() == "the other process's video") << "replaced";
    EXPECT_TRUE(mp4::playable_ms(t / "rec/take-2.mp4").has_value());
    // The manifest must follow to the new name, or later readers would open the other process's
    // video.
    EXPECT_EQ(read_manifest(read_file(t / "meta/take.json").value()).value().final_path, r.path);
  }
}

namespace {

// A meta folder and a recordings folder with manifests left by an ended process.
struct RecoveryFolders {
  // Must stay the first member: meta and rec are built from it, and members are initialised in the
  // order of their declaration.
  ScratchDir t;
  fs::path meta = t / "meta";
  fs::path rec = t / "rec";
  RecoveryFolders() {
    fs::create_directories(meta);
    fs::create_directories(rec);
  }
  // A manifest `id` in `status` whose finished segments are `finished` (each
  // that many seconds long, 0 for a segment file that is missing) and whose
  // running segment is `running` seconds (0: none was running).
  NativeRecordingManifest leave(const std::string& id, std::string_view status, std::vector<double> finished,
                                double running = 0) {
    // Returns the manifest as written, so that a test can compare it with what is on disk after
    // recovery or change it and write it again.
    NativeRecordingManifest m;
    m.id = id;
    m.status = std::string(status);
    std::uint32_t n = 0;
    for (double seconds : finished) {
      const fs::path video = segment_video_path(meta / id, ++n);
      // A length of 0 still lists the segment in the manifest but creates no file.
      if (seconds > 0) write_segment(video, seconds);
      m.segments.push_back(SegmentEntry::from_files({video, {}, {}, 0}));
      m.video_path = video.string();
    }
    // The running segment is named only in video_path, not in the segment list. With nothing
    // finished and nothing running the path is set all the same and points to a file that does not
    // exist: a recording with nothing on disk.
    if (running > 0 || finished.empty()) {
      const fs::path video = segment_video_path(meta / id, ++n);
      if (running > 0) write_segment(video, running);
      m.video_path = video.string();
    }
    EXPECT_TRUE(write_manifest(meta / (id + ".json"), m).ok());
    return m;
  }
  // Reads from disk each time; a missing or unreadable manifest ends the test through value().
  NativeRecordingManifest read(const std::string& id) {
    return read_manifest(read_file(meta / (id + ".json")).value()).value();
  }
};

}  // namespace

TEST(Recovery, InterruptedRecordingsAreJoinedAndMarked) {
  // The expected length is the sum of the segments found: 2.0 s finished and 3.0 s running give
  // 5000. Where the running file is gone, the finished 2000 remain.
  struct Case {
    const char* name;
    std::string_view status;
    std::vector<double> finished;
    double running;
    const char* outcome;             // the manifest's status afterwards; "" for untouched
    std::uint64_t video_ms;          // 0 when not recovered
    std::optional<std::string> error;
  } cases[] = {
      {"paused with two finished segments", kStatusPaused, {2.0, 1.5}, 0, "recovered", 3500, std::nullopt},
      {"recording, killed in its second segment", kStatusRecording, {2.0}, 3.0, "recovered", 5000, std::nullopt},
      {"recording whose running file is gone", kStatusRecording, {2.0}, 0, "recovered", 2000, std::nullopt},
      {"finishing, killed while joining", kStatusFinishing, {1.0, 1.0}, 0, "recovered", 2000, std::nullopt},
      {"recording with nothing on disk", kStatusRecording, {}, 0, "unrecoverable", 0,
       "запись не оставила ни одного файла"},
      {"completed", kStatusCompleted, {1.0}, 0, "", 0, std::nullopt},
      {"recovered before", kStatusRecovered, {1.0}, 0, "", 0, std::nullopt},
      {"failed without separate sound", kStatusFailed, {1.0}, 0, "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFolders f;
    const auto before = f.leave("r", c.status, c.finished, c.running);
    const auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
    EXPECT_TRUE(report.left_alone.empty());
    const auto after = f.read("r");
    // Manifests already at an end state must come through unchanged and produce no result.
    if (std::string(c.outcome).empty()) {
      EXPECT_TRUE(report.results.empty());
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(report.results.size(), 1u);
    const NativeRecordingResult& r = report.results[0];
    EXPECT_EQ(after.status, c.outcome);
    // Recovered is not the same as completed: the result says that the recording did not end in
    // the normal way.
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(after.error, c.error);
    EXPECT_EQ(r.manifest_path, (f.meta / "r.json").string());
    // A path is given even when nothing could be recovered; the size of 0 then tells the two
    // apart.
    EXPECT_EQ(r.path, (f.rec / "r.mp4").string());
    ASSERT_TRUE(after.stopped_at_ms.has_value());
    if (c.video_ms == 0) {
      EXPECT_EQ(r.size_bytes, 0u);
      continue;
    }
    EXPECT_GT(r.size_bytes, 0u);
    EXPECT_EQ(after.final_path, r.path);
    EXPECT_EQ(after.size_bytes, r.size_bytes);
    EXPECT_NEAR(static_cast<double>(after.video_ms.value_or(0)), static_cast<double>(c.video_ms), 150.0);
    // Taken up once, never again.
    EXPECT_TRUE(recover_orphans_in(f.meta, f.rec, std::nullopt).results.empty());
  }
}

TEST(Recovery, RecordingsOfALiveHolderOrInTheSlotAreLeftAlone) {
  RecoveryFolders f;
  // Both manifests would qualify for recovery: one is protected by a held lock, the other only by
  // the id passed to the scan.
  const auto held = f.leave("held", kStatusRecording, {1.0}, 1.0);
  const auto active = f.leave("active", kStatusRecording, {1.0}, 1.0);
  auto lock = FileLock::try_acquire(f.meta / "held.lock");
  ASSERT_TRUE(lock.has_value());

  const auto report = recover_orphans_in(f.meta, f.rec, std::string("active"));
  EXPECT_TRUE(report.results.empty());
  // Only the locked one is reported. The recording in this process's own slot is passed over
  // without a message.
  ASSERT_EQ(report.left_alone.size(), 1u);
  EXPECT_EQ(report.left_alone[0], held.video_path + ": запись ещё идёт в другом процессе");
  // Being left alone includes the manifest: status and paths are as they were.
  EXPECT_EQ(f.read("held"), held);
  EXPECT_EQ(f.read("active"), active);
  EXPECT_TRUE(fs::exists(held.video_path));

  // Once its holder is gone, the next scan takes it up.
  lock.reset();
  // The id of the active recording is passed again, so the only thing that changed is the lock.
  const auto later = recover_orphans_in(f.meta, f.rec, std::string("active"));
  ASSERT_EQ(later.results.size(), 1u);
  EXPECT_EQ(later.results[0].id, "held");
  EXPECT_EQ(f.read("held").status, "recovered");
}

TEST(Recovery, OutputNamesNeverReplaceAnExistingVideo) {
  RecoveryFolders f;
  f.leave("a", kStatusPaused, {1.0});
  f.leave("b", kStatusPaused, {1.0});
  touch(f.rec / "a.mp4", "the user's");
  // A sound file of the same name counts as taken too, although the output would be called b.mp4.
  touch(f.rec / "b.m4a", "the user's");
  touch(f.rec / "b-recovered.mp4", "an earlier recovery");
  auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
  ASSERT_EQ(report.results.size(), 2u);
  std::map<std::string, std::string> paths;
  // Looked up by id, so the test does not depend on the order in which the manifests were found.
  for (const auto& r : report.results) paths[r.id] = r.path;
  EXPECT_EQ(paths["a"], (f.rec / "a-recovered.mp4").string());
  // "b" is taken by the sound file and "b-recovered" by the earlier recovery, so the number is
  // added to the second name.
  EXPECT_EQ(paths["b"], (f.rec / "b-recovered-2.mp4").string());
  EXPECT_EQ(read_file(f.rec / "a.mp4").value(), "the user's");
  EXPECT_EQ(read_file(f.rec / "b-recovered.mp4").value(), "an earlier recovery");
}

TEST(Recovery, FinalVideoNamedBeforeItWasWrittenIsFoundAndKept) {
  // A stop claims the final name, names it in the manifest ("finishing"),
  // writes the video and only then says "completed"; the process ended
  // somewhere in between.
  struct Case {
    const char* name;
    std::vector<double> segments;
    // What is at the final name when the process ended, made from the
    // segments the manifest lists.
    std::function<void(const std::vector<fs::path>& segments, const fs::path& final_path)> leave_final;
    const char* path;         // the recovered video, in the recordings folder
    std::uint64_t video_ms;
    std::vector<std::string> recordings;  // what the recordings folder holds after
  } cases[] = {
      {"joined, before the segments were removed", {2.0, 1.5},
       [](const std::vector<fs::path>& segs, const fs::path& final_path) {
         std::vector<SegmentFiles> copies;
         // assemble() removes its sources on success. Joining copies leaves the originals in
         // place, as if the process had ended between writing the video and removing them.
         for (const auto& s : segs) {
           fs::copy_file(s, fs::path(s).concat(".copy"));
           copies.push_back({fs::path(s).concat(".copy"), {}, {}, 0});
         }
         ASSERT_TRUE(assemble(std::nullopt, copies, final_path).ok());
       },
       "r.mp4", 3500, {"r.mp4"}},
      {"the one segment moved", {2.0},
       [](const std::vector<fs::path>& segs, const fs::path& final_path) { fs::rename(segs[0], final_path); },
       "r.mp4", 2000, {"r.mp4"}},
      {"claimed, still empty", {2.0, 1.0},
       [](const std::vector<fs::path>&, const fs::path& final_path) { touch(final_path, ""); }, "r.mp4", 3000,
       {"r.mp4"}},
      {"a file there that does not play", {2.0},
       [](const std::vector<fs::path>&, const fs::path& final_path) { touch(final_path, "not a video"); },
       "r-recovered.mp4", 2000, {"r-recovered.mp4", "r.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFolders f;
    auto m = f.leave("r", kStatusFinishing, c.segments);
    std::vector<fs::path> segs;
    for (const auto& e : m.segments) segs.emplace_back(e.video);
    // Naming the final file in the manifest is what lets recovery recognise its own work at that
    // name. In the previous test no name was recorded, and files found there were left as foreign.
    m.final_path = (f.rec / "r.mp4").string();
    ASSERT_TRUE(write_manifest(f.meta / "r.json", m).ok());
    // Runs after the manifest is written, because the final name is recorded first and filled
    // later.
    c.leave_final(segs, f.rec / "r.mp4");

    const auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
    ASSERT_EQ(report.results.size(), 1u);
    const auto& r = report.results[0];
    // A playable or still empty file at the recorded name leads to that same name. One that holds
    // something unplayable is kept, and the recovery goes to r-recovered.mp4.
    EXPECT_EQ(r.path, (f.rec / c.path).string());
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_GT(r.size_bytes, 0u);
    const auto after = f.read("r");
    EXPECT_EQ(after.status, "recovered");
    EXPECT_EQ(after.final_path, r.path);
    EXPECT_EQ(after.size_bytes, r.size_bytes);
    // The length is the same whether the video was found finished or joined again from the
    // segments.
    EXPECT_NEAR(static_cast<double>(after.video_ms.value_or(0)), static_cast<double>(c.video_ms), 150.0);
    EXPECT_EQ(names_in(f.rec), c.recordings);
    // The segments the video holds are gone with the rest of the finished work.
    EXPECT_EQ(names_in(f.meta), std::vector<std::string>{"r.json"});
  }
}

TEST(Recovery, AJoinKilledBeforeItsRenameLeavesNoPartialFile) {
  // The stop had claimed r.mp4 and was writing r.mp4.part when the process was killed.
  struct Case {
    const char* name;
    std::vector<double> segments;  // 0: a segment file that is gone
    const char* at_final;          // what stands at r.mp4
    const char* outcome;
    const char* path;              // the result's path
    std::vector<std::string> recordings;  // what the recordings folder holds after
  } cases[] = {
      {"claimed, still empty", {2.0, 1.0}, "", "recovered", "r.mp4", {"r.mp4"}},
      {"a file there that does not play", {2.0, 1.0}, "not a video", "recovered", "r-recovered.mp4",
       {"r-recovered.mp4", "r.mp4"}},
      {"no segment left to join", {0, 0}, "", "unrecoverable", "r.mp4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFolders f;
    auto m = f.leave("r", kStatusFinishing, c.segments);
    m.final_path = (f.rec / "r.mp4").string();
    ASSERT_TRUE(write_manifest(f.meta / "r.json", m).ok());
    // An empty string here makes a claim, any other text a file that recovery has to respect.
    touch(f.rec / "r.mp4", c.at_final);
    // A partial file of 4 s cut in half, longer than the segments that the first two cases join.
    leave_partial_join(f.rec / "r.mp4.part");

    const auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
    ASSERT_EQ(report.results.size(), 1u);
    // In the unrecoverable case the path is still r.mp4, although the claim at that name has been
    // removed.
    EXPECT_EQ(report.results[0].path, (f.rec / c.path).string());
    EXPECT_EQ(f.read("r").status, c.outcome);
    // The partial file is in none of the lists, not even where the video went to another name or
    // could not be made.
    EXPECT_EQ(names_in(f.rec), c.recordings);
  }
}

TEST(Recovery, StartsThatEndedBeforeTheirManifestLeaveNothingBehind) {
  RecoveryFolders f;
  // Ended while its first segment was starting: a lock and a segment file.
  touch(f.meta / "gone.lock", "");
  touch(f.meta / "gone.seg1.mp4", "the header of a segment");
  // Still starting in a live process: left as it is.
  auto live = FileLock::try_acquire(f.meta / "live.lock");
  ASSERT_TRUE(live.has_value());
  touch(f.meta / "live.seg1.mp4", "the header of a segment");
  // A recording with a manifest is not a start that ended early.
  f.leave("kept", kStatusCompleted, {1.0});
  // The lock file is there but nobody holds it. Together with a finished manifest that is no
  // reason to remove anything.
  touch(f.meta / "kept.lock", "");
  // Files that are not this application's are not touched.
  touch(f.meta / "notes.txt", "the user's");

  const auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
  EXPECT_TRUE(report.results.empty());
  // Both "gone" files have disappeared: no manifest, and a lock that could be taken. The held lock
  // alone saves the "live" pair.
  EXPECT_EQ(names_in(f.meta), (std::vector<std::string>{"kept.json", "kept.lock", "kept.seg1.mp4", "live.lock",
                                                        "live.seg1.mp4", "notes.txt"}));
}

TEST(Recovery, MediaLibraryMessagesGoToTheLogNotTheTerminal) {
  vt_test::HeadlessApp t;
  t.write_settings({{"recordingsDir", (t.home() / "videos").string()}});
  const fs::path meta = t.data_dir() / "recordings-meta";
  fs::create_directories(meta);
  // An interrupted recording whose segment starts like an MP4 file and has
  // no header box: FFmpeg complains while reading it.
  NativeRecordingManifest m;
  m.id = "torn";
  m.status = std::string(kStatusPaused);
  m.video_path = (meta / "torn.seg1.mp4").string();
  m.segments.push_back(SegmentEntry::from_files({meta / "torn.seg1.mp4", {}, {}, 0}));
  ASSERT_TRUE(write_manifest(meta / "torn.json", m).ok());
  // The length is given because the bytes contain zeros, where a plain C string would end. The box
  // size 0x14 is 20, the whole string. The literal is split after \x14 because the f of "ftyp" is
  // a hex digit and would be read as part of the escape.
  const std::string ftyp("\0\0\0\x14" "ftypisom\0\0\x02\0isom", 20);
  // 0x10 = 16 bytes: eight of header and eight of data.
  const std::string mdat("\0\0\0\x10" "mdat01234567", 16);
  touch(meta / "torn.seg1.mp4", ftyp + mdat);

  ::testing::internal::CaptureStderr();
  auto recovered = t.call("native_recording_recover");
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recovered.ok) << recovered.error();
  ASSERT_EQ(recovered.value.size(), 1u);
  // The broken recording is still reported, with size 0, instead of failing the whole command.
  EXPECT_EQ(recovered.value[0]["sizeBytes"], 0);
  // Nothing may reach stderr while the command runs; the next check finds the messages in the log
  // under their own tag.
  EXPECT_EQ(terminal, "");
  EXPECT_NE(t.log_text().find("[media] "), std::string::npos) << t.log_text();
}

TEST(Recovery, ManifestsNamingForeignFilesAreNotTouched) {
  struct Case {
    const char* name;
    // Changes a manifest that would otherwise be recovered, so the edit alone is the reason for
    // leaving it.
    std::function<void(NativeRecordingManifest&, const fs::path& meta)> edit;
  } cases[] = {
      {"a video outside the meta folder",
       [](NativeRecordingManifest& m, const fs::path& meta) {
         m.video_path = (meta.parent_path() / "elsewhere.seg1.mp4").string();
       }},
      {"a video that climbs out of the meta folder",
       [](NativeRecordingManifest& m, const fs::path& meta) { m.video_path = (meta / "../r.seg1.mp4").string(); }},
      {"another recording's segment",
       [](NativeRecordingManifest& m, const fs::path& meta) { m.video_path = (meta / "other.seg1.mp4").string(); }},
      {"a separate sound file",
       [](NativeRecordingManifest& m, const fs::path& meta) { m.audio_paths = {(meta / "r.m4a").string()}; }},
      // Whole as a recording of its own, only stored under another name.
      {"an id that is not its file's name",
       [](NativeRecordingManifest& m, const fs::path& meta) {
         // A real, playable segment that fits the id written below. Only the manifest's file name,
         // r.json, disagrees.
         const fs::path video = segment_video_path(meta / "other", 1);
         write_segment(video, 1.0);
         m.id = "other";
         m.video_path = video.string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFolders f;
    // No finished segments and one running for 1 s: the file r.seg1.mp4 exists and is whole.
    auto m = f.leave("r", kStatusRecording, {}, 1.0);
    // The outside video really exists, so it cannot be skipped merely for being missing.
    write_segment(f.meta.parent_path() / "elsewhere.seg1.mp4", 1.0);
    c.edit(m, f.meta);
    ASSERT_TRUE(write_manifest(f.meta / "r.json", m).ok());
    const auto report = recover_orphans_in(f.meta, f.rec, std::nullopt);
    EXPECT_TRUE(report.results.empty());
    // Neither a new status nor an error is written back into such a manifest.
    EXPECT_EQ(read_manifest(read_file(f.meta / "r.json").value()).value(), m);
    EXPECT_TRUE(fs::exists(f.meta.parent_path() / "elsewhere.seg1.mp4"));
    EXPECT_TRUE(fs::is_empty(f.rec));
  }
}

TEST(RecordingFolders, SettingsFolderIsRefusedAsTheStorageCommandsRefuseIt) {
  vt_test::HeadlessApp t;
  // A hidden folder, a system folder and the home folder itself.
  for (const fs::path& folder : {t.home() / ".local" / "x", fs::path("/etc/vantorel"), t.home()}) {
    SCOPED_TRACE(folder.string());
    // The spaces around the path are trimmed before use: the refusal below quotes it without them.
    t.write_settings({{"recordingsDir", "  " + folder.string() + "  "}});
    const std::string refusal =
        "папка для записей недоступна (" + folder.string() + "): нужна обычная папка пользователя, не скрытая и не системная";
    // Both commands must give the same text, so the folder rule cannot differ between recovery and
    // saving.
    EXPECT_EQ(t.call("native_recording_recover").error(), refusal);
    EXPECT_EQ(t.call_raw("save_recording", "x").error(), refusal);
  }
  // The check comes before the folder is created, so a refused path leaves no trace on disk.
  EXPECT_FALSE(fs::exists(t.home() / ".local" / "x"));
  t.write_settings({{"recordingsDir", (t.home() / "Clips").string()}});
  EXPECT_TRUE(t.call("native_recording_recover").ok);
  // An accepted folder that does not exist yet is created.
  EXPECT_TRUE(fs::is_directory(t.home() / "Clips"));
}

TEST(RecordingBusy, SynchronousCommandsAnswerWhileAPauseHoldsTheSlot) {
  vt_test::HeadlessApp t;
  auto& st = t.app().state<NativeRecordingState>();
  // What a pause looks like from outside: the slot locked while the segment
  // finishes, a recording present.
  std::unique_lock held(st.mu);
  // The flag can be read without the mutex, which lets a command answer while the slot is locked.
  st.busy.store(true);
  // Asked from another thread, so a command that does wait for the slot shows up as a timeout and
  // does not lock this thread against itself.
  auto answers = std::async(std::launch::async, [&] {
    return std::make_pair(t.call("native_recording_is_active"), t.call("storage_clear_logs"));
  });
  const bool answered = answers.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Slot and flag are let go before the ASSERT. A future from std::async waits for its thread when
  // destroyed, and `answers` is destroyed before `held`; returning with the lock still held would
  // hang the test on a blocked command.
  st.busy.store(false);
  held.unlock();
  ASSERT_TRUE(answered) << "a synchronous command waited for the slot";
  const auto [active, clear] = answers.get();
  // A recording that is pausing still counts as active, and for the same reason the logs may not
  // be cleared.
  EXPECT_EQ(active.value, true);
  EXPECT_EQ(clear.error(), "идёт запись — очистка логов сейчас недоступна");
}
