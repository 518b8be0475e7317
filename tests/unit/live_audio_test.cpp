/*
 * Follows sound from a device buffer to the events a page receives: decode_audio turns a buffer
 * into Pcm, an AudioTap sends that through a PcmChannel, and LiveAudio gathers it per source and
 * cuts it into chunks of 100 ms. A Recorder stands in for the page by keeping the emitted events,
 * and its chunks() decodes them back to samples so the cases can compare lengths and values. Time
 * is passed in as plain numbers for the silence case, so it runs without waiting. The last case
 * covers system_audio_samples, which turns buffers into interleaved stereo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "commands/native_recording/live_audio.h"
#include "commands/system_audio.h"
#include "util/base64.h"

using namespace vantorel;

namespace {

struct Event {
  std::string name;
  Json payload;
};

struct Recorder {
  std::vector<Event> events;
  // The sink keeps a pointer to this recorder, so the recorder has to stay in place and outlive
  // whatever it was given to.
  EventSink sink() {
    return [this](const std::string& n, const Json& p) { events.push_back({n, p}); };
  }
  // Samples of each chunk, decoded back from Base64.
  std::vector<std::vector<std::int16_t>> chunks(const std::string& source = "") const {
    std::vector<std::vector<std::int16_t>> out;
    for (const auto& e : events) {
      // An empty source takes the chunks of both sources. Format error events are skipped by name,
      // as their payload is a plain string without these fields.
      if (e.name != kAudioChunkEvent || (!source.empty() && e.payload["source"] != source)) continue;
      auto bytes = base64_decode(e.payload["pcmS16le"].get<std::string>());
      std::vector<std::int16_t> s(bytes->size() / 2);
      // Copies the bytes as they lie, which gives the right samples on a little-endian machine,
      // since the chunks are little-endian.
      std::memcpy(s.data(), bytes->data(), s.size() * 2);
      out.push_back(std::move(s));
    }
    return out;
  }
};

template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Packs the low three bytes of each number, lowest first, so the sign ends up in the top bit of
// the third byte: -8388608 becomes 00 00 80.
std::vector<std::uint8_t> s24(const std::vector<std::int32_t>& v) {
  std::vector<std::uint8_t> b;
  for (auto x : v) {
    b.push_back(x & 0xFF);
    b.push_back(x >> 8 & 0xFF);
    b.push_back(x >> 16 & 0xFF);
  }
  return b;
}

// The planes point into the caller's vectors without copying, so those vectors have to live as
// long as the buffer is used.
AudioBuffer buffer_of(std::optional<AudioFormat> format, std::vector<const std::vector<std::uint8_t>*> planes,
                      std::uint32_t plane_channels = 1) {
  AudioBuffer b;
  b.format = format;
  std::vector<AudioPlane> ps;
  for (const auto* p : planes) ps.push_back({p->empty() ? nullptr : p->data(), p->size(), plane_channels});
  b.planes = ps;
  return b;
}

}  // namespace

TEST(LiveAudio, SixteenBitConversion) {
  // Values are limited to -1..1, multiplied by 32767 and rounded: 0.5 gives 16383.5 and so 16384.
  // The scale is the same on both sides, so -32768 never comes out, not even for a decoded -32768
  // / 32767, which lies just below -1. NaN becomes silence, and the infinities become the two
  // ends.
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {0.0f, 0},        {1.0f, 32767},   {-1.0f, -32767},  {1.5f, 32767},
      {-1.5f, -32767},  {0.5f, 16384},   {-0.5f, -16384},  {std::nanf(""), 0},
      {std::numeric_limits<float>::infinity(), 32767},     {-std::numeric_limits<float>::infinity(), -32767},
      {-32768.0f / 32767.0f, -32767},    {1.0f / 32767.0f, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pcm_s16_sample(c.in), c.out) << c.in;

  // Little-endian byte pairs in sample order, standard padded Base64.
  EXPECT_EQ(encode_pcm_s16le(std::vector<float>{1.0f, -1.0f, 0.5f}), base64_encode(std::string("\xff\x7f\x01\x80\x00\x40", 6)));
  EXPECT_EQ(encode_pcm_s16le(std::vector<float>{}), "");
  // One zero sample is two zero bytes, which padded Base64 writes as AAA=.
  EXPECT_EQ(dump(audio_chunk_json("mic", 16000, 1, std::vector<float>{0.0f})),
            R"({"source":"mic","sampleRate":16000,"channels":1,"pcmS16le":"AAA="})");
}

TEST(LiveAudio, DecodeTable) {
  const AudioFormat f32{48000.0, 2, 32, true};
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::variant<std::string, Pcm> expect;  // error text or result
  };
  std::vector<std::vector<std::uint8_t>> keep;  // owns the bytes the buffers point at
  // own() returns references into this vector, and growing it would move its elements and leave
  // those references dangling. The room reserved here is well above the ten entries added below.
  keep.reserve(64);
  auto own = [&](std::vector<std::uint8_t> b) -> std::vector<std::uint8_t>& {
    keep.push_back(std::move(b));
    return keep.back();
  };
  auto buf = [&](std::optional<AudioFormat> fmt, std::vector<std::vector<std::uint8_t>*> ps, std::uint32_t pc = 1) {
    AudioBuffer b;
    b.format = fmt;
    std::vector<AudioPlane> out;
    // An empty plane is given a null pointer with size 0, so the decoder has to skip it without
    // reading.
    for (auto* p : ps) out.push_back({p->empty() ? nullptr : p->data(), p->size(), pc});
    b.planes = out;
    return b;
  };
  auto& stereo_f32 = own(bytes_of(std::vector<float>{0.1f, -0.2f, 0.3f, -0.4f, 0.5f}));  // 2 frames + 1 stray
  auto& mono_a = own(bytes_of(std::vector<float>{1.0f, 2.0f, 3.0f}));
  auto& mono_b = own(bytes_of(std::vector<float>{4.0f, 5.0f}));
  auto& mono_c = own(bytes_of(std::vector<float>{9.0f, 9.0f}));
  auto& f64 = own(bytes_of(std::vector<double>{0.25, -1.0}));
  auto& i16 = own(bytes_of(std::vector<std::int16_t>{-32768, 32767, 0, 16384}));
  auto& i24 = own(s24({-8388608, 8388607, 4194304}));
  auto& i32 = own(bytes_of(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 1073741824}));
  auto& u8 = own({0x80, 0x7f});
  auto& empty = own({});

  // Here the list of planes is not set at all, which is a different error from a list that holds
  // nothing but empty planes.
  AudioBuffer no_list;
  no_list.format = f32;
  // With separate planes the shortest one decides the length: 1 2 3 and 4 5 give 1 4 2 5, and the
  // 3 is dropped. A rate is cut to a whole number, 44100.9 to 44100, and one below 1 counts as
  // missing. The channel count follows the planes really there, so a single mono plane under a
  // stereo description comes out as mono. Integers of 16 bits are divided by 32767 and may fall
  // just below -1; those of 24 and 32 bits are divided by a power of two and stay within -1..1.
  const std::vector<Case> cases = {
      {"no format", buf(std::nullopt, {&mono_a}), std::string("буфер без описания формата")},
      {"no rate", buf(AudioFormat{std::nullopt, 2, 32, true}, {&mono_a}),
       std::string("устройство не сообщило частоту дискретизации")},
      {"rate below one", buf(AudioFormat{0.5, 2, 32, true}, {&mono_a}),
       std::string("устройство не сообщило частоту дискретизации")},
      {"no buffer list", no_list, std::string("буфер без данных")},
      {"only empty buffers", buf(f32, {&empty}), std::string("устройство не прислало ни одного канала")},
      {"8-bit integers", buf(AudioFormat{44100.9, 1, 8, false}, {&u8}),
       std::string("формат не поддержан — 8 бит целые, 1 кан., 44100 Гц")},
      {"16-bit float", buf(AudioFormat{48000.0, 2, 16, true}, {&u8}),
       std::string("формат не поддержан — 16 бит float, 2 кан., 48000 Гц")},
      {"interleaved float, stray sample dropped", buf(f32, {&stereo_f32}, 2),
       Pcm{{0.1f, -0.2f, 0.3f, -0.4f}, 48000, 2}},
      {"planar stereo", buf(f32, {&mono_a, &mono_b}), Pcm{{1, 4, 2, 5}, 48000, 2}},
      {"three planes, stereo description uses two", buf(f32, {&mono_a, &mono_b, &mono_c}),
       Pcm{{1, 4, 2, 5}, 48000, 2}},
      {"one mono plane under a stereo description", buf(f32, {&mono_a}, 1), Pcm{{1, 2, 3}, 48000, 1}},
      {"empty planes are skipped", buf(f32, {&empty, &mono_b, &mono_a}), Pcm{{4, 1, 5, 2}, 48000, 2}},
      {"channel count missing means one", buf(AudioFormat{16000.0, std::nullopt, 32, true}, {&mono_b}),
       Pcm{{4, 5}, 16000, 1}},
      {"bits missing mean 32", buf(AudioFormat{8000.0, 1, std::nullopt, true}, {&mono_b}), Pcm{{4, 5}, 8000, 1}},
      {"64-bit float narrowed", buf(AudioFormat{48000.0, 1, 64, true}, {&f64}), Pcm{{0.25f, -1.0f}, 48000, 1}},
      {"16-bit divided by 32767", buf(AudioFormat{48000.0, 1, 16, false}, {&i16}),
       Pcm{{-32768.0f / 32767.0f, 1.0f, 0.0f, 16384.0f / 32767.0f}, 48000, 1}},
      {"24-bit with sign from the third byte", buf(AudioFormat{48000.0, 1, 24, false}, {&i24}),
       Pcm{{-1.0f, 8388607.0f / 8388608.0f, 0.5f}, 48000, 1}},
      {"32-bit divided by 2^31", buf(AudioFormat{48000.0, 1, 32, false}, {&i32}), Pcm{{-1.0f, 0.5f}, 48000, 1}},
  };
  for (const auto& c : cases) {
    auto r = decode_audio(c.buffer);
    // The type held in expect decides what is checked: a string is the exact error text, a Pcm the
    // exact result.
    if (auto* text = std::get_if<std::string>(&c.expect)) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *text) << c.name;
    } else {
      const Pcm& want = std::get<Pcm>(c.expect);
      // Stops the test here on an error, since the lines below read the decoded value.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r->sample_rate, want.sample_rate) << c.name;
      EXPECT_EQ(r->channels, want.channels) << c.name;
      EXPECT_EQ(r->samples, want.samples) << c.name;
    }
  }
}

TEST(LiveAudio, ChunkLengths) {
  // A chunk is a tenth of a second: 48000 / 10 frames of 2 channels are 9600 samples. Without a
  // flush only full chunks leave. With one the rest leaves too, but in whole frames: of 9603
  // samples 9600 go first, then 2, and the odd one stays behind. For 3 channels, 7 samples after
  // the full chunk give 6 and leave 1.
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t pending;
    bool flush;
    std::vector<std::size_t> chunks;
    std::size_t left;
  } cases[] = {
      {48000, 2, 9600 * 2 + 5, false, {9600, 9600}, 5},
      {44100, 1, 4410, false, {4410}, 0},
      {16000, 2, 3199, false, {}, 3199},
      {16000, 2, 3200, false, {3200}, 0},
      {10, 2, 5, false, {2, 2}, 1},  // below 20 Hz a chunk is one frame
      {48000, 2, 9599, true, {9598}, 1},
      {48000, 2, 9601, true, {9600}, 1},
      {48000, 2, 9603, true, {9600, 2}, 1},
      {48000, 2, 1, true, {}, 1},
      {44100, 3, 4410 * 3 + 7, true, {13230, 6}, 1},
  };
  for (const auto& c : cases) {
    Recorder rec;
    PendingPcm p{std::vector<float>(c.pending, 0.25f), c.rate, c.channels};
    // Takes the sent samples out of p, so what remains in it afterwards is the part not yet sent.
    drain_chunks(p, rec.sink(), "system", c.flush);
    std::vector<std::size_t> got;
    for (const auto& ch : rec.chunks()) got.push_back(ch.size());
    EXPECT_EQ(got, c.chunks) << c.rate << " Hz, " << c.channels << " ch, " << c.pending << " pending";
    EXPECT_EQ(p.samples.size(), c.left);
    for (const auto& e : rec.events) {
      EXPECT_EQ(e.payload["sampleRate"], c.rate);
      EXPECT_EQ(e.payload["channels"], c.channels);
    }
  }
  Recorder rec;
  // With a rate and channel count of zero no chunk length can be worked out, so nothing is sent
  // even on a flush, though 100 samples are waiting.
  PendingPcm unset{std::vector<float>(100, 0.0f), 0, 0};
  drain_chunks(unset, rec.sink(), "mic", true);
  EXPECT_TRUE(rec.events.empty());
}

TEST(LiveAudio, FormatChangeFlushesWholeFramesFirstAndSourcesStayApart) {
  Recorder rec;
  LiveAudio live(rec.sink());
  // One full stereo chunk of 9600 samples and 1001 more, an odd number so that the last frame is
  // incomplete.
  std::vector<float> ramp(9600 + 1001);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 100) / 100.0f;
  live.take({"system", Pcm{ramp, 48000, 2}});
  // Less than the 1600 samples of a mono chunk at 16000 Hz, so it waits for the final flush,
  // whatever happens to the system sound meanwhile.
  live.take({"mic", Pcm{std::vector<float>(500, 0.5f), 16000, 1}});
  live.drain();
  // The new format forces out the 1001 waiting samples under the old one: 1000 are sent and the
  // odd one is dropped. These 4410 are then exactly one chunk at the new rate.
  live.take({"system", Pcm{std::vector<float>(4410, -0.5f), 44100, 1}});
  live.drain();
  // The odd sample left of the stereo sound is not carried into the mono sound.
  live.take({"other", Pcm{std::vector<float>(3, 0.0f), 44100, 1}});  // counts as system sound
  live.flush();

  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& e : rec.events)
    got.push_back({e.payload["source"].get<std::string>(), base64_decode(e.payload["pcmS16le"].get<std::string>())->size() / 2});
  std::vector<std::pair<std::string, std::size_t>> want = {
      {"system", 9600}, {"system", 1000}, {"system", 4410}, {"system", 3}, {"mic", 500}};
  EXPECT_EQ(got, want);
  // The forced remainder still carries the rate it was recorded at; the new rate begins with the
  // chunk after it.
  EXPECT_EQ(rec.events[1].payload["sampleRate"], 48000);
  EXPECT_EQ(rec.events[2].payload["sampleRate"], 44100);
  EXPECT_EQ(rec.events[4].payload["sampleRate"], 16000);
}

TEST(LiveAudio, TapReportsAFormatErrorOncePerTapAndCountsDecodedFrames) {
  Recorder rec;
  auto [sender, receiver] = PcmChannel::make();
  // Shared by both taps below, so it counts frames across segments.
  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  AudioTap tap(rec.sink(), "mic", frames, nullptr, sender);
  std::vector<std::uint8_t> u8 = {1, 2, 3, 4};
  auto bad = buffer_of(AudioFormat{48000.0, 2, 8, false}, {&u8});
  // The same unsupported buffer twice in a row has to give a single event, or a running device
  // would repeat the message for every buffer.
  tap.on_buffer(bad);
  tap.on_buffer(bad);
  std::vector<std::uint8_t> good = bytes_of(std::vector<float>(8, 0.1f));
  tap.on_buffer(buffer_of(AudioFormat{48000.0, 2, 32, true}, {&good}, 2));

  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].name, kAudioFormatErrorEvent);
  EXPECT_EQ(rec.events[0].payload,
            "Микрофон: формат не поддержан — 8 бит целые, 2 кан., 48000 Гц. Звук пишется в файл, но в транскрипт эта "
            "сторона не попадёт.");
  // Eight samples in two channels are 4 frames. The two refused buffers added nothing.
  EXPECT_EQ(frames->load(), 4u);
  PcmMessage m;
  // No waiting is needed, as on_buffer has already put the message in the channel. It is the first
  // one there, so the refused buffers sent none.
  ASSERT_EQ(receiver.receive(m, std::chrono::milliseconds(0)), PcmChannel::Receiver::Status::message);
  EXPECT_EQ(m.source, "mic");
  EXPECT_EQ(m.pcm.samples.size(), 8u);

  // A new tap (a new segment) reports again.
  AudioTap next(rec.sink(), "system", frames, nullptr, sender);
  next.on_buffer(bad);
  ASSERT_EQ(rec.events.size(), 2u);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix
  // alone.
  EXPECT_EQ(rec.events[1].payload.get<std::string>().rfind("Системный звук: ", 0), 0u);
}

TEST(LiveAudio, LoopEndsOnStopOrWhenEverySenderIsGone) {
  Recorder rec;
  {
    auto [sender, receiver] = PcmChannel::make();
    std::atomic<bool> stop{false};
    // The thread works on its own copy of the sender. The original is let go after the join, and
    // only when both are gone can the loop see the channel as closed.
    std::thread feeder([s = sender]() mutable {
      for (int i = 0; i < 3; ++i) s.send({"system", Pcm{std::vector<float>(4800, 0.1f), 48000, 2}});
    });
    feeder.join();
    { auto gone = std::move(sender); }
    LiveAudio live(rec.sink());
    // Messages already queued are still taken before the loop returns, so the early loss of the
    // senders costs no sound.
    live.run(receiver, stop);  // returns: no sender is left
    live.flush();
  }
  // Three messages of 4800 samples make 14400: one full chunk of 9600 from the loop, and 4800 from
  // the flush.
  ASSERT_EQ(rec.chunks("system").size(), 2u);
  EXPECT_EQ(rec.chunks("system")[0].size(), 9600u);
  EXPECT_EQ(rec.chunks("system")[1].size(), 4800u);

  // A set flag ends the loop though a sender is still there. A loop that
  // misses it would wait for good: the sender goes after a minute, so such a
  // fault fails here instead of hanging the suite.
  auto channel = PcmChannel::make();
  std::atomic<bool> stop{true};
  LiveAudio live(rec.sink());
  auto ran = std::async(std::launch::async, [&] { live.run(channel.second, stop); });
  const bool returned = ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The sender moved into this local is destroyed at the end of the statement, which closes the
  // channel and lets a loop that missed the flag return, so that the wait below ends.
  if (!returned) auto gone = std::move(channel.first);
  ran.wait();
  EXPECT_TRUE(returned) << "the loop did not see the stop flag";
}

// A source that has sent nothing yet gets silent chunks as the time passes, whole 100 ms
// chunks only, until its first sound; the other source keeps its own count.
TEST(LiveAudio, MuteSourceGetsSilenceUntilItsFirstSound) {
  // The clock values are nanoseconds, so this is one millisecond.
  constexpr std::int64_t ms = 1'000'000;
  constexpr std::int64_t t0 = 5'000 * ms;  // any point on the monotonic clock
  struct Step {
    std::int64_t at_ms;        // the time of the fill, from t0
    const char* sound_from;    // a source whose sound arrives before the fill, or ""
    std::size_t system, mic;   // silent chunks so far, per source
  };
  // The counts are totals, not what each step adds. At 350 ms three whole chunks are due and the
  // last 50 ms wait. In the 420 step the microphone's sound comes before the fill, so its count
  // stays at 3 for good, while the system sound goes on to 4.
  const std::vector<Step> steps = {
      {-50, "", 0, 0},   // before the segment started
      {0, "", 0, 0},
      {99, "", 0, 0},    // not a whole chunk yet
      {100, "", 1, 1},
      {350, "", 3, 3},   // a late round catches up at once
      {350, "", 3, 3},   // and sends nothing twice
      {420, "mic", 4, 3},  // the microphone spoke: no more silence for it
      {2000, "", 20, 3},
      {2000, "system", 20, 3},
      {5000, "", 20, 3},
  };
  Recorder rec;
  LiveAudio live(rec.sink());
  // These formats set the size of a silent chunk: 9600 samples for the system sound and 1600 for
  // the microphone.
  live.expect_sound("system", 48000, 2, t0);
  live.expect_sound("mic", 16000, 1, t0);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    // Looks at the first character, which is the terminator when the name is empty.
    if (*step.sound_from) {
      // Ten samples are far from a full chunk, so they stay pending until the flush and no audible
      // chunk appears during the steps.
      live.take({step.sound_from, Pcm{std::vector<float>(10, 0.5f), std::string(step.sound_from) == "mic" ? 16000u : 48000u,
                                      static_cast<std::uint16_t>(std::string(step.sound_from) == "mic" ? 1 : 2)}});
    }
    live.fill_silence(t0 + step.at_ms * ms);
    std::size_t system = 0, mic = 0;
    // A chunk counts only if it has the full length and holds nothing but zeros. One that is
    // audible or of the wrong size is left out here and shows up as a difference in the total
    // below.
    for (const auto& chunk : rec.chunks("system")) system += chunk == std::vector<std::int16_t>(9600, 0) ? 1 : 0;
    for (const auto& chunk : rec.chunks("mic")) mic += chunk == std::vector<std::int16_t>(1600, 0) ? 1 : 0;
    EXPECT_EQ(system, step.system);
    EXPECT_EQ(mic, step.mic);
    EXPECT_EQ(rec.chunks().size(), step.system + step.mic) << "only silent chunks so far";
  }
  // The sound that came is cut into chunks as before, after the silence.
  live.flush();
  // Three silent chunks and then the ten samples that were waiting; 0.5 becomes 16384.
  ASSERT_EQ(rec.chunks("mic").size(), 4u);
  EXPECT_EQ(rec.chunks("mic").back(), std::vector<std::int16_t>(10, 16384));
  EXPECT_EQ(rec.chunks("system").back(), std::vector<std::int16_t>(10, 16384));

  // A source not expected (a segment without it, or one of no format) gets nothing.
  Recorder none;
  LiveAudio quiet(none.sink());
  // A rate of zero gives no chunk length, so the source is treated as not expected, and a full
  // second later there is still no event.
  quiet.expect_sound("mic", 0, 1, t0);
  quiet.fill_silence(t0 + 1000 * ms);
  EXPECT_TRUE(none.events.empty());
}

TEST(SystemAudioSamples, LayoutsBecomeInterleavedStereo) {
  // Five samples on purpose: as stereo they hold two frames, and the fifth is dropped.
  auto interleaved = bytes_of(std::vector<float>{1, 2, 3, 4, 5});
  auto mono = bytes_of(std::vector<float>{1, 2, 3});
  auto left = bytes_of(std::vector<float>{1, 2, 3});
  auto right = bytes_of(std::vector<float>{7, 8});
  auto other = bytes_of(std::vector<float>{9, 9});
  // The result is always left and right in turn: a mono buffer is doubled, and of several planes
  // the first two are used up to the length of the shorter, so 1 2 3 with 7 8 gives 1 7 2 8.
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::vector<float> want;
  } cases[] = {
      {"interleaved stereo", buffer_of(AudioFormat{48000.0, 2, 32, true}, {&interleaved}, 2), {1, 2, 3, 4}},
      {"one mono buffer feeds both", buffer_of(AudioFormat{48000.0, 1, 32, true}, {&mono}, 1), {1, 1, 2, 2, 3, 3}},
      {"planar: the shorter plane decides", buffer_of(AudioFormat{48000.0, 2, 32, true}, {&left, &right}), {1, 7, 2, 8}},
      {"planar: only the first two planes", buffer_of(AudioFormat{48000.0, 3, 32, true}, {&left, &right, &other}),
       {1, 7, 2, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(system_audio_samples(c.buffer), c.want) << c.name;
  EXPECT_EQ(dump(system_audio_started_json()), R"({"sampleRate":48000,"channels":2})");
}
