/*
 * Checks how recording manifests and command results become JSON text, and how manifest text is
 * read back. The written form is held by golden files, which expect_golden compares with text made
 * from records of fixed values. Reading is checked by a round trip through the writer and by a
 * table of whole manifest texts that must be read or refused. The tests have no state in common
 * but the golden files, and only a run with VANTOREL_UPDATE_GOLDEN set writes to those.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/native_recording/records.h"

using namespace vantorel;

namespace {

// The path leads into the source tree, not the build folder, so a rewritten file shows up as a
// change to commit.
std::string golden_path(const std::string& name) {
  return std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/recording/" + name;
}

// Compares with the golden file byte for byte. VANTOREL_UPDATE_GOLDEN=1
// rewrites a file that differs instead, and the run fails all the same: a
// rewritten file is read by a person and committed, never taken as a pass.
void expect_golden(const std::string& name, const std::string& text) {
  // Only the presence of the variable counts, so setting it to 0 turns rewriting on as well.
  if (std::getenv("VANTOREL_UPDATE_GOLDEN")) {
    std::ifstream old(golden_path(name), std::ios::binary);
    std::stringstream was;
    was << old.rdbuf();
    // A missing file counts as different, which is how a new golden file is first made. A file
    // that already matches is left alone and goes on to the normal comparison.
    if (!old || was.str() != text) {
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the failure is reported.
      std::ofstream(golden_path(name), std::ios::binary) << text;
      ADD_FAILURE() << "rewrote " << golden_path(name) << ": check it and run again without VANTOREL_UPDATE_GOLDEN";
      return;
    }
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  // Inside a helper, ASSERT ends only the helper. The calling test goes on to its next golden
  // file, so one run can report several missing files.
  ASSERT_TRUE(in) << "missing golden file " << name;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), text) << name;
}

// Sets only what these tests vary and leaves the other members at their defaults. The wall time
// becomes written_ms.
TrackDiag track(std::string source, std::uint64_t captured, std::uint64_t wall) {
  TrackDiag t;
  t.source = std::move(source);
  t.captured_ms = captured;
  t.written_ms = wall;
  return t;
}

// A manifest with awkward values on purpose: quotes and Cyrillic in the display name, a negative
// x, a tab and a control character in the error. The values must stay fixed, because two golden
// files and several tests are built on them.
NativeRecordingManifest full_manifest() {
  NativeRecordingManifest m;
  m.id = "2026-12-16_10-30-00";
  m.status = std::string(kStatusPaused);
  m.started_at_ms = 1797417000123;
  // Left empty, as video_ms is below, so the golden file also shows how an unset optional is
  // written next to set ones.
  m.stopped_at_ms = std::nullopt;
  m.video_path = "/home/u/.local/share/com.vantorel.desktop/recordings-meta/2026-12-16_10-30-00-seg2.mp4";
  m.final_path = "/home/u/Видео/Vantorel/2026-12-16_10-30-00.mp4";
  m.display = NativeDisplay{1, 412, "DP-1 \"правый\"", -1920, 0, 1920, 1080, true};
  m.quality = RecordingQuality{"high", 30, 1920, 1080, 1920, 1080};
  m.audio_source = "both";
  m.audio_cleanup = false;
  SegmentEntry seg;
  seg.video = "/home/u/.local/share/com.vantorel.desktop/recordings-meta/2026-12-16_10-30-00-seg1.mp4";
  seg.wall_ms = 61234;
  seg.tracks = {track("system", 61200, 61234), track("mic", 0, 61234)};
  m.segments = {seg};
  m.video_ms = std::nullopt;
  m.size_bytes = 10485760;
  // The tab and the byte 0x01 may not stand raw in a JSON string, so the writer has to escape
  // them. The hex escape ends before the Cyrillic letter, which is no hex digit.
  m.error = "запись сохранена, но пропала часть звука: микрофон\tи\x01ещё";
  return m;
}

}  // namespace

TEST(RecordingRecords, GoldenForms) {
  // Sets little more than what a manifest needs at the start of a recording. The rest keeps its
  // defaults, so a changed default shows up in this golden file.
  NativeRecordingManifest fresh;
  fresh.id = "r1";
  fresh.status = std::string(kStatusRecording);
  fresh.started_at_ms = 1;
  fresh.video_path = "/tmp/r1-seg1.mp4";
  fresh.display = NativeDisplay{0, 1, "screen", 0, 0, 800, 600, false};
  fresh.quality = RecordingQuality{"", 10, 2, 2, 800, 600};
  fresh.audio_source = "mic";
  expect_golden("manifest-fresh.json", manifest_to_text(fresh));
  expect_golden("manifest-full.json", manifest_to_text(full_manifest()));

  // The notes go into a copy, one list on the manifest and one on its second track. Compared with
  // manifest-full.json, this file shows where the two keys appear.
  NativeRecordingManifest noted = full_manifest();
  noted.video_events = {"видео прервалось на 2 с"};
  noted.segments[0].tracks[1].events = {"note"};
  expect_golden("manifest-with-notes.json", manifest_to_text(noted));

  // These records are filled by position, so a member added or moved in the middle of a struct
  // shifts the values here. Check this initialiser and those below after such a change.
  NativeRecordingStarted started{"r1", std::string(kBackendId), "/tmp/r1-seg1.mp4", "/tmp/r1.json",
                                 std::string(kEncoderId), 1280, 720, {}, true, false};
  // One result carries an error and the other has none, so both written forms of the optional are
  // covered.
  NativeRecordingResult result{"r1", "/v/r1.mp4", "/m/r1.json", false, 0, "сбой"};
  NativeRecordingResult clean{"r2", "/v/r2.mp4", "/m/r2.json", true, 123456789, std::nullopt};
  NativeRecordingSupport support;
  support.available = true;
  support.displays = {NativeDisplay{0, 7, "LEFT", 0, 0, 960, 1080, false},
                      NativeDisplay{1, 8, "RIGHT", 960, 0, 960, 1080, true}};
  // Only the message is set; the defaults supply the rest of an answer without support.
  NativeRecordingSupport unavailable;
  unavailable.message = "нет";
  // One compact record on each line, in the order of the list below. A new record belongs at the
  // end, or the lines after it move in the golden file.
  std::string compact;
  for (const Json& j : {to_json(started), to_json(result), to_json(clean), to_json(support), to_json(unavailable),
                        to_json(AudioInput{"mic", "Микрофон", true}), to_json(RecordingEngineStatus{})})
    compact += dump(j) + "\n";
  expect_golden("results-compact.jsonl", compact);
}

TEST(RecordingRecords, ManifestRoundTripKeepsEverythingItKnows) {
  NativeRecordingManifest m = full_manifest();
  // Empty note lists are not written, so they are filled here; otherwise the round trip would not
  // cover them.
  m.video_events = {"a", "b"};
  m.segments[0].tracks[0].events = {"x"};
  auto back = read_manifest(manifest_to_text(m));
  ASSERT_TRUE(back.ok()) << back.error();
  // Equality shows that no compared field was lost or changed on the way. The text check after it
  // shows that a second write gives the same bytes as the first.
  EXPECT_EQ(*back, m);
  EXPECT_EQ(manifest_to_text(*back), manifest_to_text(m));
}

TEST(RecordingRecords, SegmentEntryFromFilesReplacesBytesThatAreNotUtf8) {
  SegmentFiles files;
  // Neither 0xFF nor 0xFE can occur in UTF-8, though a file name on Linux may hold both. Each
  // becomes its own U+FFFD, whose bytes are EF BF BD, so two bad bytes give two replacement
  // characters.
  files.video = std::string("/tmp/\xff\xfe-видео.mp4");
  files.audio = {"/tmp/a.wav"};
  files.tracks = {track("system", 5, 6)};
  files.wall_ms = 6;
  auto e = SegmentEntry::from_files(files);
  EXPECT_EQ(e.video, "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD-видео.mp4");
  EXPECT_EQ(e.audio, std::vector<std::string>{"/tmp/a.wav"});
  EXPECT_EQ(e.wall_ms, 6u);
  // The way back is checked for tracks and audio. The video path cannot return to its first bytes,
  // since the replacement does not keep them.
  auto f = e.to_files();
  EXPECT_EQ(f.tracks, files.tracks);
  EXPECT_EQ(f.audio, files.audio);
}

// The reader's rules, each case a whole manifest text.
TEST(RecordingRecords, ReaderRules) {
  // A complete, valid display, and below it a complete, valid quality. Cases pass these unless the
  // nested record itself is being tested, so a refusal comes from the one thing that was changed.
  const std::string display = R"({"index":0,"id":1,"name":"s","x":-5,"y":0,"width":800,"height":600,"primary":true})";
  const std::string quality = R"({"preset":"p","fps":30,"maxWidth":1,"maxHeight":2,"outputWidth":3,"outputHeight":4})";
  // Builds a manifest text by joining strings, not through Json, because cases need what a Json
  // object cannot hold, such as a key given twice. The last argument names one of three keys to
  // leave out.
  auto manifest = [&](const std::string& extra, const std::string& d, const std::string& q,
                      const std::string& drop = "") {
    std::string head = R"({"id":"r","status":"recording","startedAtMs":5,"backend":"b","videoPath":"v",)";
    std::string enc = drop == "encoder" ? "" : R"("encoder":"e",)";
    std::string disp = drop == "display" ? "" : R"("display":)" + d + ",";
    std::string qual = drop == "quality" ? "" : R"("quality":)" + q + ",";
    // extra is put in right after the last member, so it has to begin with a comma of its own.
    return head + enc + disp + qual + R"("audioSource":"both","audioPaths":[])" + extra + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    // Optional: nullptr means that being readable is all the case asks.
    std::function<void(const NativeRecordingManifest&)> check;
  };
  // Objects may also come as arrays of their values in order, where missing values at the end are
  // accepted only if they have defaults. Null is accepted for an optional field but refused for
  // one with a default. The number cases sit just past the limits: 4294967296 is 2^32, one too
  // many for 32 bits unsigned, and -2147483649 is one below the signed minimum.
  const std::vector<Case> cases = {
      {"minimal text takes the defaults", manifest("", display, quality), true,
       [](const NativeRecordingManifest& m) {
         EXPECT_TRUE(m.audio_cleanup);
         EXPECT_TRUE(m.segments.empty());
         EXPECT_TRUE(m.video_events.empty());
         // Tests whether the optionals hold a value, not what it is: a size of 0 read from the
         // text would fail here as well.
         EXPECT_FALSE(m.stopped_at_ms || m.final_path || m.video_ms || m.size_bytes || m.error);
         EXPECT_EQ(m.display.x, -5);
       }},
      {"unknown keys are dropped", manifest(R"(,"newerField":{"a":[1,2]},"x":null)", display, quality), true,
       [](const NativeRecordingManifest& m) { EXPECT_EQ(manifest_to_text(m).find("newerField"), std::string::npos); }},
      {"nulls for the nullable fields", manifest(R"(,"stoppedAtMs":null,"error":null,"finalPath":null)", display, quality),
       true, nullptr},
      {"segment without wallMs and tracks",
       manifest(R"(,"segments":[{"video":"s1","audio":[]}])", display, quality), true,
       [](const NativeRecordingManifest& m) {
         // Guards the index below; it ends only this lambda, and the loop goes on with the next
         // case.
         ASSERT_EQ(m.segments.size(), 1u);
         EXPECT_EQ(m.segments[0].wall_ms, 0u);
         EXPECT_TRUE(m.segments[0].tracks.empty());
       }},
      {"records as arrays of their values",
       manifest(R"(,"segments":[["s1",[],7,[["mic",1,0,0,7]]]])", R"([0,1,"s",0,0,800,600,false])",
                R"(["p",30,1,2,3,4])"),
       true,
       [](const NativeRecordingManifest& m) {
         // at() throws when a list is too short, where [] would be undefined behaviour.
         EXPECT_EQ(m.segments.at(0).tracks.at(0).source, "mic");
         // The sixth and last value of the array, which shows that the values are taken in order
         // up to the end.
         EXPECT_EQ(m.quality.output_height, 4u);
       }},
      {"the whole manifest as an array",
       R"(["r","paused",5,null,"b","v",null,null,null,"e",)" + display + "," + quality + R"(,"both",[]])", true,
       [](const NativeRecordingManifest& m) {
         EXPECT_EQ(m.status, "paused");
         // The array stops after the audio paths, so the cleanup flag is missing and takes its
         // default of true.
         EXPECT_TRUE(m.audio_cleanup);
       }},
      {"audioCleanup false is kept", manifest(R"(,"audioCleanup":false)", display, quality), true,
       [](const NativeRecordingManifest& m) { EXPECT_FALSE(m.audio_cleanup); }},
      {"duplicate key at the top", manifest(R"(,"id":"again")", display, quality), false, nullptr},
      {"duplicate key in a nested record",
       manifest("", R"({"index":0,"index":0,"id":1,"name":"s","x":0,"y":0,"width":1,"height":1,"primary":true})",
                quality),
       false, nullptr},
      {"missing encoder", manifest("", display, quality, "encoder"), false, nullptr},
      {"missing display", manifest("", display, quality, "display"), false, nullptr},
      {"missing quality", manifest("", display, quality, "quality"), false, nullptr},
      {"segment without audio", manifest(R"(,"segments":[{"video":"s1"}])", display, quality), false, nullptr},
      {"track without writtenMs",
       manifest(R"(,"segments":[{"video":"s","audio":[],"tracks":[{"source":"mic","capturedMs":1,"paddedMs":0,"trimmedMs":0}]}])",
                display, quality),
       false, nullptr},
      {"string where a number is expected", manifest(R"(,"videoMs":"5")", display, quality), false, nullptr},
      {"negative unsigned", manifest(R"(,"sizeBytes":-1)", display, quality), false, nullptr},
      {"fraction for an integer", manifest(R"(,"sizeBytes":1.5)", display, quality), false, nullptr},
      {"u32 too large",
       manifest("", display, R"({"preset":"p","fps":4294967296,"maxWidth":1,"maxHeight":2,"outputWidth":3,"outputHeight":4})"),
       false, nullptr},
      {"i32 too small",
       manifest("", R"({"index":0,"id":1,"name":"s","x":-2147483649,"y":0,"width":1,"height":1,"primary":true})", quality),
       false, nullptr},
      {"null for a defaulted field", manifest(R"(,"audioCleanup":null)", display, quality), false, nullptr},
      {"array longer than the record", manifest("", display, R"(["p",30,1,2,3,4,5])"), false, nullptr},
      {"array missing a required value", manifest("", display, R"(["p",30,1,2,3])"), false, nullptr},
      {"wrong type for a list item", manifest(R"(,"audioPaths":[1])", display, quality), false, nullptr},
      {"not JSON", "{\"id\":", false, nullptr},
      {"trailing garbage", manifest("", display, quality) + "x", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.text);
    // EXPECT lets the loop go on, so one run shows every case that is read or refused wrongly.
    EXPECT_EQ(r.ok(), c.readable) << c.name << ": " << (r.ok() ? "read" : r.error());
    if (r.ok() && c.check) {
      SCOPED_TRACE(c.name);
      c.check(*r);
    }
    if (!r.ok()) {
      // A refusal must say why; the exact wording is left open.
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
}

TEST(RecordingRecords, NotesReadAreWrittenBackAndEmptyListsStayOut) {
  // full_manifest has no notes, so neither key may appear in the text written after reading.
  auto m = read_manifest(manifest_to_text(full_manifest()));
  ASSERT_TRUE(m.ok());
  std::string text = manifest_to_text(*m);
  EXPECT_EQ(text.find("videoEvents"), std::string::npos);
  EXPECT_EQ(text.find("\"events\""), std::string::npos);
  // The text ends without a line break, which matters for the byte comparison with the golden
  // files.
  EXPECT_NE(text.back(), '\n');

  Json j = to_json(*m);
  // The notes are added to the Json and then read, so they reach the manifest through the reader
  // and not by setting its members.
  j["videoEvents"] = Json::array({"пауза"});
  j["segments"][0]["tracks"][0]["events"] = Json::array({"n1"});
  auto noted = read_manifest(dump(j));
  ASSERT_TRUE(noted.ok()) << noted.error();
  std::string again = manifest_to_text(*noted);
  // The expected text also fixes the layout: two spaces for each level, with each list item on a
  // line of its own.
  EXPECT_NE(again.find("\"videoEvents\": [\n    \"пауза\"\n  ]"), std::string::npos) << again;
  EXPECT_NE(again.find("\"events\": [\n"), std::string::npos);
}
