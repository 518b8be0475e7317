/*
 * Asks a PulseAudio server about its devices and records float sound from one of its sources. The
 * queries each open a short connection that the calling thread drives itself. A `Capture` instead
 * keeps a threaded main loop: `start` connects the context, then the stream, sleeping under the
 * loop's lock until callbacks wake it. From then on the loop's thread passes sound to `on_buffer`
 * and records a lost connection, until `stop` or the destructor tears everything down.
 */
#include "platform/pulse_audio.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>

namespace vantorel::pulse {

namespace {

using Clock = std::chrono::steady_clock;

std::string unreachable(const std::string& why) { return "звуковой сервер PulseAudio недоступен: " + why; }

// A short-lived connection on a private main loop, driven by the caller's
// thread until each step is done or the deadline passes.
class QueryConnection {
 public:
  // The deadline is fixed here, so connecting and querying share one budget: with 2000 ms, a
  // connect that takes 1500 ms leaves 500 ms for the query.
  explicit QueryConnection(std::chrono::milliseconds timeout) : deadline_(Clock::now() + timeout) {
    loop_ = pa_mainloop_new();
    if (loop_) ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Vantorel");
  }
  ~QueryConnection() {
    if (ctx_) {
      // The context works through the loop's API, so it has to go before the loop is freed.
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  QueryConnection(const QueryConnection&) = delete;
  QueryConnection& operator=(const QueryConnection&) = delete;

  VoidResult connect() {
    // A null `ctx_` also covers a loop that could not be created.
    if (!ctx_) return err(unreachable("нет памяти для соединения"));
    // Without autospawn a missing server is reported as an error instead of being started.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return err(unreachable(pa_strerror(pa_context_errno(ctx_))));
    for (;;) {
      auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(st)) return err(unreachable(pa_strerror(pa_context_errno(ctx_))));
      if (!iterate()) return err(unreachable("сервер не ответил вовремя"));
    }
  }

  // Runs the loop until the operation is done.
  VoidResult wait(pa_operation* op) {
    // A null operation means the request could not even be issued; the reason is in the context.
    if (!op) return err(unreachable(pa_strerror(pa_context_errno(ctx_))));
    VoidResult out;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!iterate()) {
        out = err(unreachable("сервер не ответил вовремя"));
        // The callback writes into a local variable of the caller, so it must not run after this
        // returns.
        pa_operation_cancel(op);
        break;
      }
    }
    pa_operation_unref(op);
    return out;
  }

  pa_context* context() { return ctx_; }

 private:
  // Runs one prepare, poll and dispatch pass. False means the deadline passed or the loop failed;
  // callers report both as a timeout.
  bool iterate() {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    // The wait is in microseconds and capped, which also keeps it within `int`: with 250'000 left
    // it blocks for at most 100'000, then the caller checks its state again.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, 100'000))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace

Result<ServerInfo> server_info(std::chrono::milliseconds timeout) {
  QueryConnection c(timeout);
  if (auto r = c.connect(); !r) return err(r.error());
  ServerInfo info;
  auto cb = [](pa_context*, const pa_server_info* i, void* user) {
    auto* out = static_cast<ServerInfo*>(user);
    if (!i) return;
    // The server's strings are valid only during the callback, so they are copied. A missing name
    // becomes empty, which `default_sink_monitor` reports as no output device.
    out->default_sink = i->default_sink_name ? i->default_sink_name : "";
    out->default_source = i->default_source_name ? i->default_source_name : "";
  };
  if (auto r = c.wait(pa_context_get_server_info(c.context(), cb, &info)); !r) return err(r.error());
  return info;
}

Result<std::vector<Source>> list_sources(std::chrono::milliseconds timeout) {
  QueryConnection c(timeout);
  if (auto r = c.connect(); !r) return err(r.error());
  std::vector<Source> sources;
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* user) {
    // The call that ends the list carries no source.
    if (eol || !i) return;
    Source s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : s.name;
    s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    static_cast<std::vector<Source>*>(user)->push_back(std::move(s));
  };
  if (auto r = c.wait(pa_context_get_source_info_list(c.context(), cb, &sources)); !r) return err(r.error());
  return sources;
}

Result<std::string> default_sink_monitor(std::chrono::milliseconds timeout) {
  auto info = server_info(timeout);
  if (!info) return err(info.error());
  if (info->default_sink.empty()) return err("не найдено устройство вывода звука");
  // PulseAudio names a sink's monitor source after the sink: "speakers" gives "speakers.monitor".
  return info->default_sink + ".monitor";
}

// ---- capture

struct Capture::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  // Runs on the loop's thread with its lock held, so it must not stop the capture: the loop cannot
  // be locked or joined from its own thread.
  OnBuffer on_buffer;
  std::uint32_t rate = 48000;
  std::uint8_t channels = 2;
  // Written by `on_deadline` and read by `start`, both under the loop's lock, so it need not be
  // atomic.
  bool timed_out = false;
  bool stopped = false;
  // Atomic because `Capture::lost` reads it without the lock. Nothing resets it.
  std::atomic<bool> lost{false};

  static void signal(void* user) { pa_threaded_mainloop_signal(static_cast<Impl*>(user)->loop, 0); }

  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      // Zero bytes means the buffer is empty, and then `pa_stream_drop` must not be called. A hole
      // has a size but no data and does have to be dropped.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data == nullptr) is sound the server lost; nothing to hand on.
      if (data) {
        std::size_t frame_bytes = sizeof(float) * self->channels;
        std::int64_t frames = static_cast<std::int64_t>(bytes / frame_bytes);
        AudioBuffer b;
        b.format = AudioFormat{static_cast<double>(self->rate), self->channels, 32, true};
        b.planes = std::vector<AudioPlane>{{static_cast<const std::uint8_t*>(data), bytes, self->channels}};
        // Dates the buffer by its first frame, taking the last as captured now. For 3840 bytes of
        // stereo, 3840 / 8 = 480 frames, which at 48000 Hz puts the start 10'000'000 ns back.
        b.time_ns = monotonic_ns() - frames * 1'000'000'000 / self->rate;
        self->on_buffer(b);
      }
      // Ends the validity of `data`, so it has to follow `on_buffer`.
      pa_stream_drop(s);
    }
  }

  // Once the stream runs, an end that `shutdown` did not ask for is a loss.
  static void on_stream_state(pa_stream* s, void* user) {
    auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) static_cast<Impl*>(user)->lost.store(true);
  }
  static void on_context_state(pa_context* c, void* user) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<Impl*>(user)->lost.store(true);
  }

  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->timed_out = true;
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  // Called with the loop locked.
  std::string context_error() const { return pa_strerror(pa_context_errno(ctx)); }

  // Safe to repeat: the first call does the work. Callbacks are detached before disconnecting, so
  // an intended end does not set `lost`.
  void shutdown() {
    if (stopped) return;
    stopped = true;
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock is released
    // first.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

Capture::Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Capture::~Capture() { stop(); }
void Capture::stop() {
  if (impl_) impl_->shutdown();
}
bool Capture::lost() const { return impl_ && impl_->lost.load(); }

Result<std::unique_ptr<Capture>> Capture::start(const Options& o, OnBuffer on_buffer) {
  auto impl = std::make_unique<Impl>();
  // The callbacks get this raw pointer; it stays valid when `impl` moves into `cap`, as the object
  // itself does not move.
  Impl* p = impl.get();
  p->on_buffer = std::move(on_buffer);
  p->rate = o.sample_rate;
  p->channels = o.channels;
  p->loop = pa_threaded_mainloop_new();
  if (!p->loop) return err(unreachable("нет памяти для соединения"));
  // Owned from here on: a failure below tears everything down through `cap`.
  std::unique_ptr<Capture> cap(new Capture(std::move(impl)));
  if (pa_threaded_mainloop_start(p->loop) < 0) {
    pa_threaded_mainloop_free(p->loop);
    // With no thread running there is nothing to lock or stop; a null loop makes `shutdown` skip
    // that.
    p->loop = nullptr;
    return err(unreachable("не запустился поток звука"));
  }

  pa_threaded_mainloop_lock(p->loop);
  auto fail = [&](std::string text) -> Result<std::unique_ptr<Capture>> {
    pa_threaded_mainloop_unlock(p->loop);
    cap->stop();
    return err(std::move(text));
  };
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(p->loop);
  p->ctx = pa_context_new(api, "Vantorel");
  if (!p->ctx) return fail(unreachable("нет памяти для соединения"));
  pa_context_set_state_callback(p->ctx, [](pa_context*, void* u) { Impl::signal(u); }, p);
  // One timer covers both waits below, for the context and for the stream.
  pa_time_event* deadline = pa_context_rttime_new(
      p->ctx, pa_rtclock_now() + static_cast<pa_usec_t>(o.timeout.count()) * PA_USEC_PER_MSEC, &Impl::on_deadline, p);
  // Has to run before `fail`, which frees the loop that owns the timer.
  auto drop_deadline = [&] {
    if (deadline) api->time_free(deadline);
    deadline = nullptr;
  };

  if (pa_context_connect(p->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // The text is copied before `fail` releases the context it is read from.
    std::string e = p->context_error();
    drop_deadline();
    return fail(unreachable(e));
  }
  for (;;) {
    auto st = pa_context_get_state(p->ctx);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) {
      std::string e = p->context_error();
      drop_deadline();
      return fail(unreachable(e));
    }
    if (p->timed_out) {
      drop_deadline();
      return fail(unreachable("сервер не ответил вовремя"));
    }
    // Releases the lock while asleep so the loop's thread can work. A state change or the deadline
    // wakes it, and the state is then checked afresh.
    pa_threaded_mainloop_wait(p->loop);
  }

  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, o.sample_rate, o.channels};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, o.channels, PA_CHANNEL_MAP_DEFAULT);
  p->stream = pa_stream_new(p->ctx, o.stream_name.c_str(), &format, &map);
  if (!p->stream) {
    std::string e = p->context_error();
    drop_deadline();
    return fail(e);
  }
  pa_stream_set_state_callback(p->stream, [](pa_stream*, void* u) { Impl::signal(u); }, p);
  // Set before connecting, so `on_buffer` may be called before `start` has returned.
  pa_stream_set_read_callback(p->stream, &Impl::on_read, p);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // The size of the chunks asked for: 10 ms of 48000 Hz stereo float is 480 * 8 = 3840 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
      static_cast<pa_usec_t>(o.fragment.count()) * PA_USEC_PER_MSEC, &format));
  // A null device lets the server choose its default source. `pinned` keeps the stream from being
  // moved to another one later.
  const char* device = o.device.empty() ? nullptr : o.device.c_str();
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (o.pinned ? PA_STREAM_DONT_MOVE : 0));
  if (pa_stream_connect_record(p->stream, device, &attr, flags) < 0) {
    std::string e = p->context_error();
    drop_deadline();
    return fail(e);
  }
  for (;;) {
    auto st = pa_stream_get_state(p->stream);
    if (st == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(st)) {
      std::string e = p->context_error();
      drop_deadline();
      return fail(e);
    }
    if (p->timed_out) {
      drop_deadline();
      return fail("сервер не ответил вовремя");
    }
    pa_threaded_mainloop_wait(p->loop);
  }
  drop_deadline();
  // From here an end counts as a loss instead of waking `start`. The lock is still held, so no
  // state change slips in between the check and the swap.
  pa_stream_set_state_callback(p->stream, &Impl::on_stream_state, p);
  pa_context_set_state_callback(p->ctx, &Impl::on_context_state, p);
  pa_threaded_mainloop_unlock(p->loop);
  return cap;
}

}  // namespace vantorel::pulse
