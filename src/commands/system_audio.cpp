/*
 * Captures the default PulseAudio monitor on a dedicated thread and emits the sound as events. A
 * start launches that thread and blocks on a promise until the stream is open, has failed or the
 * wait runs out; only a success is stored in the shared state. The capture callback converts
 * buffers to stereo floats and queues them on a channel, which the thread's loop drains into
 * chunks. Stopping takes the capture out of the state, raises its stop flag, joins the thread and
 * then reads its outcome.
 */
#include "commands/system_audio.h"

#include <cstring>
#include <future>

#include "framework/app.h"
#include "framework/pool.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "platform/pulse_audio.h"

namespace vantorel {

Json system_audio_started_json() {
  Json j = Json::object();
  j["sampleRate"] = kSystemAudioRate;
  j["channels"] = kSystemAudioChannels;
  return j;
}

namespace {

// Copies bytes because the pointer need not be aligned for a float; the caller guarantees four
// readable bytes.
float read_f32(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::vector<float> system_audio_samples(const AudioBuffer& buffer) {
  std::vector<float> out;
  if (!buffer.planes) return out;
  std::vector<AudioPlane> kept;
  for (const auto& p : *buffer.planes)
    if (p.data && p.size > 0) kept.push_back(p);
  if (kept.empty()) return out;
  if (kept.size() == 1 && kept[0].channels >= 1) {
    const AudioPlane& p = kept[0];
    // Integer division drops a trailing partial frame: 3844 bytes of stereo give 3844 / 8 = 480
    // frames. The check for at least one channel also keeps the divisor from being zero.
    std::size_t frames = p.size / (4 * p.channels);
    out.reserve(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* frame = p.data + f * 4 * p.channels;
      out.push_back(read_f32(frame));
      out.push_back(read_f32(frame + (p.channels > 1 ? 4 : 0)));
    }
    return out;
  }
  std::size_t frames = SIZE_MAX;
  // The shortest plane sets the length, so no plane is read past its end: 4000 and 3996 bytes give
  // 999 frames.
  for (const auto& p : kept) frames = std::min(frames, p.size / 4);
  out.reserve(frames * 2);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < 2; ++c) out.push_back(read_f32(kept[std::min(c, kept.size() - 1)].data + f * 4));
  return out;
}

VoidResult capture_system_audio(const EventSink& events, const std::atomic<bool>& stop,
                                const std::function<void(VoidResult)>& ready) {
  auto [sender, receiver] = PcmChannel::make();
  auto device = pulse::default_sink_monitor();
  if (!device) {
    ready(err(device.error()));
    return err(device.error());
  }
  // The callback shares ownership of the sender, and the mutex keeps sends from overlapping.
  auto shared_sender = std::make_shared<std::pair<std::mutex, PcmChannel::Sender>>();
  shared_sender->second = std::move(sender);
  pulse::Capture::Options opt;
  opt.device = *device;
  opt.stream_name = "Vantorel system sound";
  opt.sample_rate = kSystemAudioRate;
  opt.channels = kSystemAudioChannels;
  auto capture = pulse::Capture::start(opt, [shared_sender](const AudioBuffer& b) {
    auto samples = system_audio_samples(b);
    if (samples.empty()) return;
    std::lock_guard lk(shared_sender->first);
    (void)shared_sender->second.send(PcmMessage{"system", Pcm{std::move(samples), kSystemAudioRate, kSystemAudioChannels}});
  });
  if (!capture) {
    std::string text = "не удалось начать запись системного звука: " + capture.error();
    ready(err(text));
    return err(text);
  }
  // Each path reports exactly once: failures before their return, success only now that the stream
  // is open.
  ready({});

  PendingPcm pending;
  pending.sample_rate = kSystemAudioRate;
  pending.channels = kSystemAudioChannels;
  // Room for 200 ms: 48000 frames x 2 channels x 0.2 s.
  pending.samples.reserve(19'200);
  while (!stop.load(std::memory_order_acquire)) {
    PcmMessage m;
    auto status = receiver.receive(m, LiveAudio::kWait);
    if (status == PcmChannel::Receiver::Status::closed) break;
    if (status == PcmChannel::Receiver::Status::message)
      pending.samples.insert(pending.samples.end(), m.pcm.samples.begin(), m.pcm.samples.end());
    drain_chunks(pending, events, "system", false);
  }
  // Leaving the loop by the stop flag or a closed channel both end here, flushing what is left.
  drain_chunks(pending, events, "system", true);
  (*capture)->stop();
  return {};
}

Result<Json> system_audio_start(fw::App& app) {
  auto& state = app.state<SystemAudio>();
  // Held through the whole wait, so a second start queues here and then finds the first one's
  // capture instead of opening another.
  std::lock_guard lk(state.mu);
  if (state.running) return system_audio_started_json();

  // Shared with the thread by value, since after a timeout it is detached and may outlive this
  // call.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<SystemAudioOutcome>();
  auto ready = std::make_shared<std::promise<VoidResult>>();
  auto ready_future = ready->get_future();
  EventSink events = app_event_sink(app);
  std::thread thread;
  try {
    thread = std::thread([stop, outcome, ready, events] {
      fw::set_thread_name(kSystemAudioThreadName);
      bool posted = false;
      auto post = [&](VoidResult r) {
        if (posted) return;
        posted = true;
        ready->set_value(std::move(r));
      };
      try {
        outcome->result = capture_system_audio(events, *stop, post);
      } catch (const std::exception& e) {
        outcome->abnormal = true;
      } catch (...) {
        outcome->abnormal = true;
      }
    });
  } catch (const std::system_error& e) {
    return err(e.what());
  }

  bool arrived = ready_future.wait_for(kSystemAudioReadyTimeout) == std::future_status::ready;
  std::optional<VoidResult> message;
  if (arrived) {
    try {
      message = ready_future.get();
    } catch (const std::future_error&) {
      // The thread ended without a word.
    }
  }
  if (!message) {
    // Joining could block for as long as the stream takes to open; the flag makes a late opener
    // leave its loop at once.
    stop->store(true);
    thread.detach();
    return err(kSystemAudioTimeoutText);
  }
  if (!*message) {
    thread.join();
    return err(message->error());
  }
  state.running = std::make_shared<SystemAudioCapture>(SystemAudioCapture{stop, std::move(thread), outcome});
  return system_audio_started_json();
}

VoidResult stop_running(SystemAudio& state) {
  std::shared_ptr<SystemAudioCapture> running;
  {
    // Only the handover is locked, not the join. A concurrent or repeated stop finds nothing and
    // succeeds.
    std::lock_guard lk(state.mu);
    running = std::move(state.running);
  }
  if (!running) return {};
  running->stop->store(true);
  if (running->thread.joinable()) running->thread.join();
  // Read after the join, which makes the thread's unlocked writes visible here.
  if (running->outcome->abnormal) return err("system audio thread panicked");
  return running->outcome->result;
}

void stop_system_audio(fw::App& app) { (void)stop_running(app.state<SystemAudio>()); }

void register_system_audio_commands(Dispatcher& d) {
  d.bind("system_audio_available", {[](CommandCall&) -> Result<Json> { return Json(true); }});
  d.bind("system_audio_start",
         {[](CommandCall& c) -> Result<Json> { return system_audio_start(c.app); }, {}, Runner::blocking_pool});
  d.bind("system_audio_stop", {[](CommandCall& c) -> Result<Json> {
                                 if (auto r = stop_running(c.app.state<SystemAudio>()); !r) return err(r.error());
                                 return Json(nullptr);
                               },
                               {},
                               Runner::blocking_pool});
}

}  // namespace vantorel
