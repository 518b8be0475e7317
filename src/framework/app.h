#pragma once
// The application object: context, managed state, windows by label, events,
// the command path with per-window permissions, worker pools and exit.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/context.h"
#include "framework/event_bus.h"
#include "framework/ipc.h"
#include "framework/pool.h"
#include "framework/state.h"
#include "framework/store.h"
#include "framework/window.h"
#include "util/paths.h"

namespace fw {

// `page_gone`: the process that ran the window's page ended on its own (a crash,
// or the system ending it for its memory); the window stands blank. The framework
// loads the page anew unless the hook answers true, which means the hook's owner
// calls `Window::reload` itself once it is ready for the new page.
enum class WindowEvent { close_requested, destroyed, page_gone };
enum class RunEvent { exit_requested, exit };

class App;

// A plugin command runs on the main thread and answers through the responder,
// now or later.
using PluginCommand = std::function<void(App&, const InvokeRequest&, Responder)>;

struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand> commands;  // full names, "plugin:store|get"
  std::function<void(App&)> on_ready;             // after the windows exist, before setup
};

struct Hooks {
  // Returns true to keep the window from closing.
  std::function<bool(App&, Window&, WindowEvent)> window_event;
  std::function<void(App&)> setup;
  // Returns false for a name it does not handle.
  std::function<bool(App&, InvokeRequest&&, Responder)> invoke_handler;
  std::function<void(App&, RunEvent)> run_event;
};

class App {
 public:
  App(AppContext context, std::unique_ptr<Backend> backend, StateRegistry state,
      std::vector<Plugin> plugins, Hooks hooks, vantorel::AppPaths paths);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return ctx_; }
  const vantorel::AppPaths& paths() const { return paths_; }
  StoreManager& stores() { return stores_; }
  Backend& backend() { return *backend_; }
  template <class T>
  T& state() const {
    return state_.get<T>();
  }
  const StateRegistry& states() const { return state_; }

  // Runs the loop: creates the configured windows, runs the plugins' and the
  // setup hook, then serves until exit. Returns the exit code.
  int run();
  // Any thread. Ends the loop with `code`; the run-event hook sees the exit.
  void exit(int code);

  // ---- threads
  bool on_main_thread() const { return backend_->on_main_thread(); }
  void run_on_main(std::function<void()> task);
  // Runs `task` on the main thread and waits for it (not from the main thread).
  void run_on_main_sync(const std::function<void()>& task);
  void spawn_async(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // ---- windows (main thread)
  Window* window(const std::string& label) const;
  std::vector<Window*> windows() const;
  Result<Window*> create_window(const WindowConfig& config);

  // ---- events (any thread); delivered on the main thread in posting order.
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);
  // An event that carries a state rather than a happening: emitted as `emit`
  // does, and kept, so that a page that starts listening to it later (a
  // window whose page loads after the change) receives the latest payload then.
  void emit_state(const std::string& event, const Json& payload);
  // Main thread, after `window` started listening to `event`.
  void listening(const std::string& window, const std::string& event);
  EventBus& event_bus() { return bus_; }

  // ---- the page path (main thread): permission check, plugin or dispatcher.
  void handle_invoke(InvokeRequest request, Responder responder);
  // Any thread: the same, from outside a page (the developer tool).
  void invoke(InvokeRequest request, Responder responder);
  Channel make_channel(const std::string& window, std::uint64_t id);

  // ---- called by backends (main thread)
  bool window_event(Window& window, WindowEvent event);
  void window_gone(const std::string& label);

 private:
  void deliver_event(const std::string& event, const Json& payload, const std::string* only);

  AppContext ctx_;
  std::unique_ptr<Backend> backend_;
  StateRegistry state_;
  std::vector<Plugin> plugins_;
  std::map<std::string, PluginCommand> plugin_commands_;
  Hooks hooks_;
  vantorel::AppPaths paths_;
  StoreManager stores_;
  EventBus bus_;
  std::map<std::string, Json> states_;  // main thread: latest payload of each state event
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> closing_;
  std::unique_ptr<TaskPool> async_;
  std::unique_ptr<TaskPool> blocking_;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> loop_ended_{false};
};

class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_.manage<T>(std::move(value));
    return *this;
  }
  AppBuilder& on_window_event(decltype(Hooks::window_event) hook);
  AppBuilder& setup(decltype(Hooks::setup) hook);
  AppBuilder& invoke_handler(decltype(Hooks::invoke_handler) hook);
  AppBuilder& on_run_event(decltype(Hooks::run_event) hook);
  AppBuilder& backend(std::unique_ptr<Backend> backend);
  // The error text says why the application cannot be built.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  StateRegistry state_;
  Hooks hooks_;
  std::unique_ptr<Backend> backend_;
};

// Signals that end the program through the normal exit path (SIGTERM, SIGINT,
// SIGHUP): blocked in every thread and waited for by one thread of their own.
// Call before any thread starts.
void block_exit_signals();

}  // namespace fw
