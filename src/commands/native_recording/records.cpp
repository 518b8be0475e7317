/*
 * Converts recording records to JSON and back. For writing, the to_json overloads build nested
 * objects and manifest_to_text prints them. For reading, read_manifest parses the text, refuses
 * repeated keys and hands the value to manifest_from_json, where a RecordReader serves each
 * record. The reader keeps its first error and turns later reads into no-ops, so a decoder reads
 * its fields in a row and checks ok() once at the end. Fields are addressed by their position in
 * the key list, so the list and the numbers in the calls must change together.
 */
#include "commands/native_recording/records.h"

#include <limits>
#include <set>
#include <vector>

namespace vantorel {

namespace {

// Text form of a path for the JSON records: bytes that are not UTF-8 become
// the replacement character, as the manifest must stay valid UTF-8.
std::string path_text(const std::filesystem::path& p) {
  const std::string& in = p.native();
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length: 0xD0 shifted right by 5 is 0x6, so two bytes. Stray
    // continuation bytes and values from 0xF8 up give 0, which is invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past the end.
    bool valid = len > 0 && i + len <= in.size();
    std::uint32_t cp = 0;
    if (valid && len > 1) {
      // Keeps only the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
      // and 4. For D0 96 this gives 0x10, and the next byte adds 0x16, making 0x416.
      cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(in[i + k]);
        if ((cc & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = cp << 6 | (cc & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin holds the smallest value that needs each length. The bytes C0 80 decode to 0, which
      // is below 0x80, so they are refused as overlong.
      if (valid && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    }
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so good text right after a broken lead byte survives: E2 41
      // becomes one replacement character followed by the letter A.
      ++i;
    }
  }
  return out;
}

Json strings_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  // An absent value is written as null, so the key is always there. opt_str and opt_u64 read null
  // and a missing key alike.
  return v ? Json(*v) : Json(nullptr);
}

// Reads one record, given as an object or as an array of its field values in
// order, field by field; the first problem is kept and ends the reading.
class RecordReader {
 public:
  // Each entry of at_ points into v, or is null when the field is absent, so v must outlive the
  // reader. The keys are views as well and need text that lives as long. Object keys outside the
  // list raise no error.
  RecordReader(const Json& v, std::string_view record, std::vector<std::string_view> keys)
      : record_(record), keys_(std::move(keys)), at_(keys_.size(), nullptr) {
    if (v.is_object()) {
      for (size_t i = 0; i < keys_.size(); ++i) {
        auto it = v.find(std::string(keys_[i]));
        if (it != v.end()) at_[i] = &*it;
      }
    } else if (v.is_array()) {
      // Only a longer array is refused. In a shorter one the tail counts as missing and is judged
      // field by field: five values make a valid TrackDiag because its sixth field may be left
      // out, while seven are an error.
      if (v.size() > keys_.size()) {
        fail("invalid length " + std::to_string(v.size()) + ", expected " + record_ + " with " +
             std::to_string(keys_.size()) + " elements");
        return;
      }
      for (size_t i = 0; i < v.size(); ++i) at_[i] = &v[i];
    } else {
      fail("invalid type: " + json_kind(v) + ", expected " + record_);
    }
  }

  bool ok() const { return !error_; }
  // May be called only after ok() has returned false, since it reads the optional without a test.
  std::string error() const { return *error_; }

  void str(size_t i, std::string& out) {
    if (auto* j = required(i))
      if (expect(i, j->is_string(), *j, "a string")) out = j->get<std::string>();
  }
  void opt_str(size_t i, std::optional<std::string>& out) {
    const Json* j = present(i);
    // A missing field and an explicit null both leave the output as the caller set it.
    if (!j || j->is_null()) return;
    if (expect(i, j->is_string(), *j, "a string")) out = j->get<std::string>();
  }
  void boolean(size_t i, bool& out, std::optional<bool> dflt = std::nullopt) {
    const Json* j = dflt ? present(i) : required(i);
    if (!j) {
      // The default is for a missing field only; an explicit null fails the type check below.
      // After an earlier error this line runs too, but the decoder then returns the error and
      // drops the value.
      if (dflt) out = *dflt;
      return;
    }
    if (expect(i, j->is_boolean(), *j, "a boolean")) out = j->get<bool>();
  }
  // With has_default, a missing field leaves the value that the record was constructed with.
  void u64(size_t i, std::uint64_t& out, bool has_default = false) {
    const Json* j = has_default ? present(i) : required(i);
    if (j) unsigned_value(i, *j, std::numeric_limits<std::uint64_t>::max(), "u64", out);
  }
  void opt_u64(size_t i, std::optional<std::uint64_t>& out) {
    const Json* j = present(i);
    if (!j || j->is_null()) return;
    // Read into a local first, so the optional becomes set only when the number is accepted.
    std::uint64_t v = 0;
    if (unsigned_value(i, *j, std::numeric_limits<std::uint64_t>::max(), "u64", v)) out = v;
  }
  void u32(size_t i, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (auto* j = required(i))
      if (unsigned_value(i, *j, std::numeric_limits<std::uint32_t>::max(), "u32", v))
        out = static_cast<std::uint32_t>(v);
  }
  void i32(size_t i, std::int32_t& out) {
    const Json* j = required(i);
    if (!j) return;
    bool fits = false;
    // Unsigned numbers must be tested first, because is_number_integer is true for them as well.
    // Read as signed, 18446744073709551615 would turn into -1 and appear to fit.
    if (j->is_number_unsigned()) fits = j->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
    else if (j->is_number_integer()) {
      auto n = j->get<std::int64_t>();
      fits = n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
    }
    // Floating-point numbers, even 1.0, match neither branch above and are refused here.
    if (expect(i, fits, *j, "i32")) out = static_cast<std::int32_t>(j->get<std::int64_t>());
  }
  void strings(size_t i, std::vector<std::string>& out, bool has_default = false) {
    const Json* j = has_default ? present(i) : required(i);
    if (!j || !expect(i, j->is_array(), *j, "a sequence")) return;
    // Items are gathered aside, so one bad item leaves the output list as it was.
    std::vector<std::string> v;
    for (const auto& item : *j) {
      if (!expect(i, item.is_string(), item, "a string")) return;
      v.push_back(item.get<std::string>());
    }
    out = std::move(v);
  }
  template <class T>
  void record(size_t i, T& out, Result<T> (*decode)(const Json&)) {
    if (auto* j = required(i)) nested(i, *j, out, decode);
  }
  template <class T>
  void records(size_t i, std::vector<T>& out, Result<T> (*decode)(const Json&)) {
    // A missing list is accepted without a flag, unlike in strings, and leaves the output
    // unchanged. An explicit null is not a sequence and fails.
    const Json* j = present(i);
    if (!j || !expect(i, j->is_array(), *j, "a sequence")) return;
    std::vector<T> v;
    for (const auto& item : *j) {
      T one{};
      if (!nested(i, item, one, decode)) return;
      v.push_back(std::move(one));
    }
    out = std::move(v);
  }

 private:
  // Returning null after the first error is what makes the remaining reads of a decoder do
  // nothing.
  const Json* present(size_t i) { return ok() ? at_[i] : nullptr; }
  const Json* required(size_t i) {
    if (!ok()) return nullptr;
    // Only absence counts as missing. A null value is returned to the caller and fails its type
    // check there.
    if (!at_[i]) fail("missing field `" + std::string(keys_[i]) + "` in " + record_);
    return at_[i];
  }
  bool expect(size_t i, bool good, const Json& j, std::string_view what) {
    // An error already recorded is left alone, and the result is then false even for a good value.
    // The quoted value is cut to 40 bytes so that a large one cannot flood the message.
    if (!good && ok())
      fail("invalid value for `" + std::string(keys_[i]) + "` in " + record_ + ": " + json_kind(j) + " " +
           dump(j).substr(0, 40) + ", expected " + std::string(what));
    return good && ok();
  }
  bool unsigned_value(size_t i, const Json& j, std::uint64_t max, std::string_view what, std::uint64_t& out) {
    bool fits = false;
    std::uint64_t v = 0;
    if (j.is_number_unsigned()) {
      v = j.get<std::uint64_t>();
      fits = v <= max;
    } else if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
      v = static_cast<std::uint64_t>(j.get<std::int64_t>());
      fits = v <= max;
    }
    if (!expect(i, fits, j, what)) return false;
    out = v;
    return true;
  }
  template <class T>
  bool nested(size_t i, const Json& j, T& out, Result<T> (*decode)(const Json&)) {
    auto r = decode(j);
    if (!r) {
      // Each level adds its own place as the error travels outwards: a quality without fps is
      // reported as missing in RecordingQuality, followed by the field quality of
      // NativeRecordingManifest.
      fail(r.error() + " (in `" + std::string(keys_[i]) + "` of " + record_ + ")");
      return false;
    }
    out = std::move(r).value();
    return true;
  }
  void fail(std::string text) {
    // The first problem wins; later texts are dropped.
    if (!error_) error_ = std::move(text);
  }

  std::string record_;
  std::vector<std::string_view> keys_;
  std::vector<const Json*> at_;
  std::optional<std::string> error_;
};

}  // namespace

// ---- writing

Json to_json(const TrackDiag& v) {
  Json j = Json::object();
  j["source"] = v.source;
  j["capturedMs"] = v.captured_ms;
  j["paddedMs"] = v.padded_ms;
  j["trimmedMs"] = v.trimmed_ms;
  j["writtenMs"] = v.written_ms;
  // An empty list is left out, which is why the reader has to accept a record without this key.
  if (!v.events.empty()) j["events"] = strings_json(v.events);
  return j;
}

Json to_json(const SegmentEntry& v) {
  Json j = Json::object();
  j["video"] = v.video;
  j["audio"] = strings_json(v.audio);
  j["wallMs"] = v.wall_ms;
  Json tracks = Json::array();
  for (const auto& t : v.tracks) tracks.push_back(to_json(t));
  j["tracks"] = std::move(tracks);
  return j;
}

Json to_json(const RecordingQuality& v) {
  Json j = Json::object();
  j["preset"] = v.preset;
  j["fps"] = v.fps;
  j["maxWidth"] = v.max_width;
  j["maxHeight"] = v.max_height;
  j["outputWidth"] = v.output_width;
  j["outputHeight"] = v.output_height;
  return j;
}

Json to_json(const NativeDisplay& v) {
  Json j = Json::object();
  j["index"] = v.index;
  j["id"] = v.id;
  j["name"] = v.name;
  j["x"] = v.x;
  j["y"] = v.y;
  j["width"] = v.width;
  j["height"] = v.height;
  j["primary"] = v.primary;
  return j;
}

Json to_json(const NativeRecordingManifest& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["status"] = v.status;
  j["startedAtMs"] = v.started_at_ms;
  j["stoppedAtMs"] = opt_json(v.stopped_at_ms);
  j["backend"] = v.backend;
  j["videoPath"] = v.video_path;
  j["finalPath"] = opt_json(v.final_path);
  j["enginePath"] = opt_json(v.engine_path);
  j["backendLogPath"] = opt_json(v.backend_log_path);
  j["encoder"] = v.encoder;
  j["display"] = to_json(v.display);
  j["quality"] = to_json(v.quality);
  j["audioSource"] = v.audio_source;
  j["audioPaths"] = strings_json(v.audio_paths);
  j["audioCleanup"] = v.audio_cleanup;
  Json segments = Json::array();
  for (const auto& s : v.segments) segments.push_back(to_json(s));
  j["segments"] = std::move(segments);
  j["videoMs"] = opt_json(v.video_ms);
  j["sizeBytes"] = opt_json(v.size_bytes);
  j["error"] = opt_json(v.error);
  // Left out when empty, like the events of a track; manifest_from_json accepts the gap.
  if (!v.video_events.empty()) j["videoEvents"] = strings_json(v.video_events);
  return j;
}

Json to_json(const NativeRecordingStarted& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["backend"] = v.backend;
  j["videoPath"] = v.video_path;
  j["manifestPath"] = v.manifest_path;
  j["encoder"] = v.encoder;
  j["width"] = v.width;
  j["height"] = v.height;
  j["audioPaths"] = strings_json(v.audio_paths);
  j["hasSystemAudio"] = v.has_system_audio;
  j["hasMicAudio"] = v.has_mic_audio;
  return j;
}

Json to_json(const NativeRecordingResult& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["path"] = v.path;
  j["manifestPath"] = v.manifest_path;
  j["completed"] = v.completed;
  j["sizeBytes"] = v.size_bytes;
  j["error"] = opt_json(v.error);
  return j;
}

Json to_json(const NativeRecordingSupport& v) {
  Json j = Json::object();
  j["backend"] = v.backend;
  j["available"] = v.available;
  j["enginePath"] = opt_json(v.engine_path);
  j["encoders"] = strings_json(v.encoders);
  Json displays = Json::array();
  for (const auto& d : v.displays) displays.push_back(to_json(d));
  j["displays"] = std::move(displays);
  j["message"] = opt_json(v.message);
  return j;
}

Json to_json(const AudioInput& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["isDefault"] = v.is_default;
  return j;
}

Json to_json(const RecordingEngineStatus& v) {
  Json j = Json::object();
  j["required"] = v.required;
  j["installed"] = v.installed;
  j["path"] = opt_json(v.path);
  j["managed"] = v.managed;
  j["downloadMb"] = v.download_mb;
  j["message"] = opt_json(v.message);
  return j;
}

std::string manifest_to_text(const NativeRecordingManifest& manifest) { return dump_pretty(to_json(manifest)); }

SegmentEntry SegmentEntry::from_files(const SegmentFiles& files) {
  SegmentEntry e;
  // The conversion loses information for paths that are not UTF-8: to_files then yields a path
  // with replacement characters, which names a different file. Valid UTF-8 comes back byte for
  // byte.
  e.video = path_text(files.video);
  for (const auto& a : files.audio) e.audio.push_back(path_text(a));
  e.wall_ms = files.wall_ms;
  e.tracks = files.tracks;
  return e;
}

SegmentFiles SegmentEntry::to_files() const {
  SegmentFiles f;
  f.video = video;
  for (const auto& a : audio) f.audio.emplace_back(a);
  f.tracks = tracks;
  f.wall_ms = wall_ms;
  return f;
}

// ---- reading

Result<TrackDiag> track_diag_from_json(const Json& value) {
  RecordReader r(value, "TrackDiag", {"source", "capturedMs", "paddedMs", "trimmedMs", "writtenMs", "events"});
  TrackDiag t;
  r.str(0, t.source);
  r.u64(1, t.captured_ms);
  r.u64(2, t.padded_ms);
  r.u64(3, t.trimmed_ms);
  r.u64(4, t.written_ms);
  // The flag says that the field may be missing, as it is whenever to_json had no events to write.
  r.strings(5, t.events, true);
  if (!r.ok()) return err(r.error());
  return t;
}

Result<SegmentEntry> segment_entry_from_json(const Json& value) {
  RecordReader r(value, "SegmentEntry", {"video", "audio", "wallMs", "tracks"});
  SegmentEntry s;
  r.str(0, s.video);
  r.strings(1, s.audio);
  // An entry without wallMs is accepted and keeps the field's initial value.
  r.u64(2, s.wall_ms, true);
  r.records(3, s.tracks, &track_diag_from_json);
  if (!r.ok()) return err(r.error());
  return s;
}

Result<RecordingQuality> recording_quality_from_json(const Json& value) {
  RecordReader r(value, "RecordingQuality",
                 {"preset", "fps", "maxWidth", "maxHeight", "outputWidth", "outputHeight"});
  RecordingQuality q;
  r.str(0, q.preset);
  r.u32(1, q.fps);
  r.u32(2, q.max_width);
  r.u32(3, q.max_height);
  r.u32(4, q.output_width);
  r.u32(5, q.output_height);
  if (!r.ok()) return err(r.error());
  return q;
}

Result<NativeDisplay> native_display_from_json(const Json& value) {
  RecordReader r(value, "NativeDisplay", {"index", "id", "name", "x", "y", "width", "height", "primary"});
  NativeDisplay d;
  r.u64(0, d.index);
  r.u32(1, d.id);
  r.str(2, d.name);
  r.i32(3, d.x);
  r.i32(4, d.y);
  r.u32(5, d.width);
  r.u32(6, d.height);
  r.boolean(7, d.primary);
  if (!r.ok()) return err(r.error());
  return d;
}

Result<NativeRecordingManifest> manifest_from_json(const Json& value) {
  RecordReader r(value, "NativeRecordingManifest",
                 {"id", "status", "startedAtMs", "stoppedAtMs", "backend", "videoPath", "finalPath", "enginePath",
                  "backendLogPath", "encoder", "display", "quality", "audioSource", "audioPaths", "audioCleanup",
                  "segments", "videoMs", "sizeBytes", "error", "videoEvents"});
  NativeRecordingManifest m;
  r.str(0, m.id);
  r.str(1, m.status);
  r.u64(2, m.started_at_ms);
  r.opt_u64(3, m.stopped_at_ms);
  r.str(4, m.backend);
  r.str(5, m.video_path);
  r.opt_str(6, m.final_path);
  r.opt_str(7, m.engine_path);
  r.opt_str(8, m.backend_log_path);
  r.str(9, m.encoder);
  r.record(10, m.display, &native_display_from_json);
  r.record(11, m.quality, &recording_quality_from_json);
  r.str(12, m.audio_source);
  r.strings(13, m.audio_paths);
  // Here the last argument is the default itself, so a manifest without audioCleanup reads as
  // true. In strings and u64 the same argument only says that the field may be missing.
  r.boolean(14, m.audio_cleanup, true);
  r.records(15, m.segments, &segment_entry_from_json);
  r.opt_u64(16, m.video_ms);
  r.opt_u64(17, m.size_bytes);
  r.opt_str(18, m.error);
  r.strings(19, m.video_events, true);
  if (!r.ok()) return err(r.error());
  return m;
}

// Parsing alone would accept an object that repeats a key, so a callback watches the keys during
// the parse. The check covers objects at every depth, including those under keys that the decoders
// ignore. A repeat is reported only after the parse has finished, so a syntax error anywhere in
// the text takes precedence.
Result<Json> parse_json_unique_keys(std::string_view text) {
  // One set of seen keys per open container; arrays get an unused set so the
  // stack follows the nesting.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the innermost open object is compared, so the same key may appear in a parent and
        // its child: {"a":{"id":1},"id":2} passes, while {"id":1,"id":2} fails. The first repeat
        // found is the one kept for the message.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Returning true keeps the parsed element; false would remove it from the result.
    return true;
  };
  Json out;
  try {
    out = Json::parse(text.begin(), text.end(), callback, true);
  } catch (const Json::exception& e) {
    return err(std::string("not JSON: ") + e.what());
  }
  if (duplicate) return err("duplicate field `" + *duplicate + "`");
  return out;
}

Result<NativeRecordingManifest> read_manifest(std::string_view text) {
  auto json = parse_json_unique_keys(text);
  if (!json) return err(json.error());
  // A top-level array of field values in key order is read as well, since RecordReader takes both
  // forms.
  return manifest_from_json(*json);
}

}  // namespace vantorel
