/*
 * Holds the running application together: it owns the windows, the plugins, two task pools and the
 * last payload of each state event, and routes page commands, events and channel messages. These
 * are posted to the backend's main loop, so they can be issued from pool threads and are handled
 * there in turn. AppBuilder gathers the parts and moves them into an App; run() then enters the
 * loop, which creates the windows, readies the plugins and calls the setup hook. Once the loop
 * ends, the exit hook runs first, then the signal thread is joined, the pools are shut down and
 * the windows dropped.
 */
#include "framework/app.h"

#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "framework/permissions.h"

namespace fw {

// True for an object such as {"__channel": 7} and nothing else: a second key, a negative number or
// a string makes it ordinary data.
bool is_channel_ref(const Json& value) {
  return value.is_object() && value.size() == 1 && value.contains("__channel") &&
         value["__channel"].is_number_unsigned();
}

// Changes the calling thread's mask only; threads created afterwards inherit it, so call it before
// starting them.
void block_exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The stores are built from the member paths_, as the parameter has been moved from by then;
// paths_ must therefore be declared before stores_. When two plugins share a command name, the
// later one wins.
App::App(AppContext context, std::unique_ptr<Backend> backend, StateRegistry state,
         std::vector<Plugin> plugins, Hooks hooks, vantorel::AppPaths paths)
    : ctx_(std::move(context)),
      backend_(std::move(backend)),
      state_(std::move(state)),
      plugins_(std::move(plugins)),
      hooks_(std::move(hooks)),
      paths_(std::move(paths)),
      stores_(paths_.data_dir) {
  for (const auto& p : plugins_)
    for (const auto& [name, cmd] : p.commands) plugin_commands_[name] = cmd;
  // The hardware count may be reported as 0, so the pool gets at least two threads: 0 and 1 become
  // 2, 8 stays 8.
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  async_ = std::make_unique<TaskPool>("vt-async", hw);
  blocking_ = std::make_unique<TaskPool>("vt-block", 16);
}

// Also covers an App whose run() was never called; after run() this is a repeated shutdown.
App::~App() {
  async_->shutdown();
  blocking_->shutdown();
}

void App::run_on_main(std::function<void()> task) { backend_->post_main(std::move(task)); }

// Runs the task directly when already on the main thread, since waiting there for a posted task
// would block the very loop that has to run it.
void App::run_on_main_sync(const std::function<void()>& task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  backend_->post_main([&] {
    task();
    std::lock_guard lk(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lk(mu);
  // Once the loop has ended nothing more runs on it: do not wait for good.
  while (!cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return done; }))
    if (loop_ended_.load()) return;
}

void App::spawn_async(std::function<void()> task) { async_->post(std::move(task)); }
void App::spawn_blocking(std::function<void()> task) { blocking_->post(std::move(task)); }

Window* App::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (const auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

Result<Window*> App::create_window(const WindowConfig& config) {
  if (windows_.count(config.label)) return vantorel::err("a window with the label `" + config.label + "` already exists");
  auto w = backend_->create_window(*this, config);
  if (!w) return vantorel::err(w.error());
  // The map keeps ownership; the returned pointer is good only until the window is dropped.
  Window* raw = w->get();
  windows_[config.label] = std::move(*w);
  return raw;
}

void App::window_gone(const std::string& label) {
  bus_.forget_window(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The toolkit may still be inside a call of this window: free it later.
  closing_.push_back(std::move(it->second));
  windows_.erase(it);
  run_on_main([this] { closing_.clear(); });
}

bool App::window_event(Window& window, WindowEvent event) {
  if (!hooks_.window_event) return false;
  return hooks_.window_event(*this, window, event);
}

// With a label given, the listener list is not consulted, so callers that pass one check it
// themselves first.
void App::deliver_event(const std::string& event, const Json& payload, const std::string* only) {
  if (only) {
    if (auto* w = window(*only)) w->deliver_event(event, payload);
    return;
  }
  for (const auto& label : bus_.listeners(event))
    if (auto* w = window(label)) w->deliver_event(event, payload);
}

void App::emit(const std::string& event, const Json& payload) {
  run_on_main([this, event, payload] { deliver_event(event, payload, nullptr); });
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  run_on_main([this, label, event, payload] {
    // Only a window that listens to the event receives it.
    if (bus_.listens(label, event)) deliver_event(event, payload, &label);
  });
}

// The payload is stored in the same main-loop task that delivers it, so a page that starts
// listening later can be given the latest one.
void App::emit_state(const std::string& event, const Json& payload) {
  run_on_main([this, event, payload] {
    states_[event] = payload;
    deliver_event(event, payload, nullptr);
  });
}

void App::listening(const std::string& window, const std::string& event) {
  auto it = states_.find(event);
  if (it == states_.end()) return;
  // Behind the answer to the page's listen call, through the same queue.
  run_on_main([this, window, event] {
    // Looked up again at delivery: a newer payload may have replaced the one seen above, or the
    // page may have stopped listening.
    auto now = states_.find(event);
    if (now != states_.end() && bus_.listens(window, event)) deliver_event(event, now->second, &window);
  });
}

// Captures the window's label, not its pointer, so a message sent after the window is gone is
// dropped. The App must outlive the channel.
Channel App::make_channel(const std::string& window_label, std::uint64_t id) {
  return Channel(id, [this, window_label, id](const Json& message) {
    run_on_main([this, window_label, id, message] {
      if (auto* w = window(window_label)) w->deliver_channel(id, message);
    });
  });
}

// Access is checked before any lookup. Plugin commands come before the application's handler, so a
// plugin's command hides one of the same name there.
void App::handle_invoke(InvokeRequest request, Responder responder) {
  switch (check_access(ctx_, request.window, request.command)) {
    case Access::not_found:
      responder.reject(not_found_text(request.command));
      return;
    case Access::not_allowed:
      responder.reject(not_allowed_text(request.command));
      return;
    case Access::allowed:
      break;
  }
  auto plugin = plugin_commands_.find(request.command);
  if (plugin != plugin_commands_.end()) {
    plugin->second(*this, request, std::move(responder));
    return;
  }
  // Copied because the request is moved into the handler, and the rejection below still needs the
  // name.
  std::string name = request.command;
  if (!hooks_.invoke_handler || !hooks_.invoke_handler(*this, std::move(request), responder))
    responder.reject(not_found_text(name));
}

void App::invoke(InvokeRequest request, Responder responder) {
  run_on_main([this, request = std::move(request), responder]() mutable {
    handle_invoke(std::move(request), std::move(responder));
  });
}

void App::exit(int code) {
  // Only the first call reaches the backend; later ones, and their codes, are ignored.
  if (exiting_.exchange(true)) return;
  backend_->quit(code);
}

int App::run() {
  // One thread waits for the exit signals, which every other thread blocks.
  block_exit_signals();
  // Some toolkit threads run with the exit signals unblocked, so a handler
  // (not only the blocked mask) turns them into a byte on a pipe that one
  // thread of ours watches.
  static int pipe_fds[2] = {-1, -1};
  // Opened once per process. Non-blocking at both ends: the handler cannot hang on a full pipe,
  // and the reader's loop ends when it is empty. If opening fails, both sides skip the pipe and
  // sigtimedwait alone remains.
  if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = [](int) {
    char b = 1;
    if (pipe_fds[1] >= 0) (void)!::write(pipe_fds[1], &b, 1);
  };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::atomic<bool> done{false};
  std::thread signals([this, &done] {
    set_thread_name("vt-signals");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // The wait ends every 100 ms, so the thread notices done, and bytes in the pipe, without a
    // signal of its own.
    timespec tick{0, 100'000'000};
    while (!done.load()) {
      bool got = sigtimedwait(&set, nullptr, &tick) > 0;
      char b;
      while (pipe_fds[0] >= 0 && ::read(pipe_fds[0], &b, 1) == 1) got = true;
      if (got) exit(0);
    }
  });
  int code = backend_->run([this] {
    for (const auto& config : ctx_.windows) {
      if (!config.create) continue;
      auto w = create_window(config);
      // A window that fails is only logged; the remaining windows, plugins and setup still go
      // ahead.
      if (!w) std::fprintf(stderr, "window `%s` could not be created: %s\n", config.label.c_str(), w.error().c_str());
    }
    for (const auto& p : plugins_)
      if (p.on_ready) p.on_ready(*this);
    if (hooks_.setup) hooks_.setup(*this);
  });
  // Set before the pools shut down, so a pool task waiting in run_on_main_sync gives up within
  // about 100 ms instead of waiting for a loop that has ended.
  loop_ended_ = true;
  if (hooks_.run_event) hooks_.run_event(*this, RunEvent::exit);
  done = true;
  signals.join();
  async_->shutdown();
  blocking_->shutdown();
  for (auto& [label, w] : windows_) bus_.forget_window(label);
  windows_.clear();
  closing_.clear();
  return code;
}

// Plugins accumulate in call order, whereas setting a hook or the backend again replaces the
// earlier one.
AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::on_window_event(decltype(Hooks::window_event) hook) {
  hooks_.window_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::setup(decltype(Hooks::setup) hook) {
  hooks_.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(decltype(Hooks::invoke_handler) hook) {
  hooks_.invoke_handler = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_run_event(decltype(Hooks::run_event) hook) {
  hooks_.run_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}

// A successful build moves the parts out, so a second call on the same builder fails for want of a
// backend.
Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
  if (!backend_) return vantorel::err("no window backend");
  auto paths = vantorel::resolve_app_paths(context.identifier);
  if (!paths) return vantorel::err("the user's folders are unknown: set HOME or the XDG variables");
  return std::make_unique<App>(std::move(context), std::move(backend_), std::move(state_),
                               std::move(plugins_), std::move(hooks_), std::move(*paths));
}

}  // namespace fw
