#pragma once
// The real application in a scratch folder, driven like its pages drive it.
//
// One fixture per window backend: HeadlessApp (windows in memory; what each
// page would receive is recorded) and GtkApp (GTK and WebKit under the test
// desktop, tests/support/desktop.sh; the pages themselves are reached through
// scripts). Both keep one ordered log of what reached the pages — events,
// channel messages and the answers to calls — and every answer passes through
// the application's main loop, as a page's does, so whatever a command posted
// before answering is in the log before its answer.
//
// Nothing here sleeps for a fixed time before a check: tests wait for a
// condition (`wait_for`, `wait_event`, `wait_channel`, `wait_js`), bounded
// only by a generous limit that a working build never comes near.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/credentials.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel::generated {
fw::AppContext context_without_assets();
}

namespace vt_test {

namespace fs = std::filesystem;
using vantorel::Json;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vantorel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }
  operator const fs::path&() const { return path_; }

 private:
  fs::path path_;
};

// One line of /proc's `stat`: the command's name and the fields after it (field 3 on).
struct ProcStat {
  std::string name;
  std::vector<std::string> fields;
};
inline ProcStat read_proc_stat(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  ProcStat out;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return out;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) out.fields.push_back(f);
  return out;
}

// WebKit's page processes below this process (the pages of a GtkApp run in one).
inline std::vector<pid_t> page_processes() {
  auto parent_of = [](pid_t pid) {
    const auto stat = read_proc_stat("/proc/" + std::to_string(pid) + "/stat");
    return stat.fields.size() > 1 ? static_cast<pid_t>(std::atoi(stat.fields[1].c_str())) : pid_t{0};
  };
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = std::atoi(it->path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
      if (p == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// The names of the threads of process `pid` that run under a real-time policy (FIFO or
// round-robin), each with its policy's number.
inline std::vector<std::string> realtime_threads(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    const auto stat = read_proc_stat(it->path() / "stat");
    // The policy is field 41.
    const int policy = stat.fields.size() > 38 ? std::atoi(stat.fields[38].c_str()) : 0;
    if (policy == 1 || policy == 2) out.push_back(stat.name + " " + std::to_string(policy));
  }
  return out;
}

// The application's own folders below a scratch root (as the XDG variables
// the fixture sets point them).
inline fs::path data_dir_in(const fs::path& root) { return root / "data" / "com.vantorel.desktop"; }
inline fs::path log_dir_in(const fs::path& root) { return root / "state" / "com.vantorel.desktop" / "logs"; }

// Points HOME (when asked) and the XDG folders below `root`.
inline void point_environment_at(const fs::path& root, bool home) {
  if (home) {
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
}

enum class Secrets {
  file,     // a private file under the scratch root: tests never share a keyring's items
  keyring,  // the desktop's keyring, as the application uses it
};

using BuildFn = std::function<vantorel::Result<std::unique_ptr<fw::App>>(std::unique_ptr<fw::Backend>)>;

struct AppOptions {
  // The built pages embedded (the shipped application) or none (commands only).
  bool pages = false;
  Secrets secrets = Secrets::file;
  // The scratch folder, taken as it is and kept, for an instance that follows
  // another over the same folder; empty: a fresh one, removed at the end.
  fs::path root;
  // HOME points into the scratch folder (root/home), not only the XDG folders.
  bool home = true;
  // Written as settings.json before the application is built.
  std::optional<Json> settings;
  // Runs once the folders are set, before the application is built.
  std::function<void(const fs::path& root)> before_build;
  // Sees the built application (and, headless, its backend) before its loop and start-up run.
  std::function<void(fw::App&)> before_run;
  std::function<void(fw::App&, fw::HeadlessBackend&)> before_run_headless;
  // Builds something other than the application (a probe of the framework).
  BuildFn build;
  // Headless: the main page listens to every event, so every emitted event is logged.
  bool listen_all = true;
};

// Options for an application whose scratch folder the test owns (made before
// the application, looked at after it): HOME left as it is.
inline AppOptions in_folder(const fs::path& root, Secrets secrets = Secrets::file) {
  AppOptions o;
  o.root = root;
  o.home = false;
  o.secrets = secrets;
  return o;
}

// The shipped application: its built pages embedded, and its main page
// listening only to what it asks for. `build` replaces the application with
// a probe of the framework.
inline AppOptions shipped(BuildFn build = {}) {
  AppOptions o;
  o.pages = true;
  o.listen_all = false;
  o.build = std::move(build);
  return o;
}

struct Answer {
  bool ok = false;
  Json value;
  // The refusal's text ("" for a success).
  std::string error() const { return ok ? "" : value.is_string() ? value.get<std::string>() : value.dump(); }
  bool operator==(const Answer&) const = default;
};

// The expected answers, for comparing a whole answer at once.
inline Answer answered(Json value) { return {true, std::move(value)}; }
inline Answer refused(std::string text) { return {false, Json(std::move(text))}; }

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "answered " : "refused ") << vantorel::dump(a.value);
}

struct Record {
  enum Kind { event, channel, answer } kind;
  std::string window;       // the page it reached (the calling page for an answer)
  std::string name;         // event name, or the command an answer is to
  std::uint64_t id = 0;     // channel id, or the number `start` gave the call
  bool ok = true;           // answers only
  Json value;               // payload, channel message or answered value
};

// An event as a page saw it.
struct Event {
  std::string name;
  Json payload;
  bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << vantorel::dump(e.payload); }

inline void PrintTo(const Record& r, std::ostream* os) {
  static const char* kinds[] = {"event", "channel", "answer"};
  *os << kinds[r.kind] << " " << r.window << " " << r.name << " #" << r.id << (r.ok ? " " : " (refused) ")
      << vantorel::dump(r.value);
}

// What the two fixtures share: the scratch folder, the calls and the log.
class AppFixture {
 public:
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;
  virtual ~AppFixture() = default;

  fw::App& app() { return *app_; }
  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return app_->paths().data_dir; }
  fs::path log_dir() const { return app_->paths().log_dir; }
  std::string log_text() const {
    auto t = vantorel::read_file(app_->paths().log_dir / "vantorel.log");
    return t ? *t : "";
  }

  // Runs `fn` on the main loop and waits for it.
  void on_main(const std::function<void()>& fn) { app_->run_on_main_sync(fn); }

  // Starts a call as the page of `window` would; its answer goes to the log.
  // The number identifies the answer there.
  std::uint64_t start(fw::InvokeRequest req) {
    std::uint64_t id;
    {
      std::lock_guard lk(mu_);
      id = ++calls_;
    }
    auto window = req.window;
    auto command = req.command;
    fw::Responder responder([this, id, window, command](bool ok, Json v) {
      // Through the main loop, like a page's answer: after what was posted before it.
      app_->run_on_main([this, id, window, command, ok, v = std::move(v)] {
        append({Record::answer, window, command, id, ok, v});
      });
    });
    app_->invoke(std::move(req), responder);
    return id;
  }
  std::uint64_t start(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    fw::InvokeRequest req;
    req.command = command;
    req.window = window;
    req.args = std::move(args);
    return start(std::move(req));
  }

  // The answer to call `id`, once it has come (nullopt when `limit` passes first).
  std::optional<Answer> wait_answer(std::uint64_t id, std::chrono::milliseconds limit = 120s) {
    std::unique_lock lk(mu_);
    std::optional<Answer> out;
    cv_.wait_for(lk, limit, [&] {
      for (const auto& r : log_)
        if (r.kind == Record::answer && r.id == id) {
          out = Answer{r.ok, r.value};
          return true;
        }
      return false;
    });
    return out;
  }

  // Runs one call and waits for its answer. A call left unanswered fails the
  // test with the command's name instead of hanging it.
  Answer call(fw::InvokeRequest req, std::chrono::milliseconds limit = 120s) {
    std::string command = req.command;
    auto a = wait_answer(start(std::move(req)), limit);
    if (!a) {
      ADD_FAILURE() << "no answer to " << command;
      return {false, Json("no answer to " + command)};
    }
    return *a;
  }
  Answer call(const std::string& command, Json args = Json::object(), const std::string& window = "main",
              std::chrono::milliseconds limit = 120s) {
    fw::InvokeRequest req;
    req.command = command;
    req.window = window;
    req.args = std::move(args);
    return call(std::move(req), limit);
  }
  // A raw-body call (file bodies, as the pages send them).
  Answer call_raw(const std::string& command, std::string body, std::map<std::string, std::string> headers = {},
                  const std::string& window = "main") {
    fw::InvokeRequest req;
    req.command = command;
    req.window = window;
    req.raw = true;
    req.body = std::move(body);
    req.headers = std::move(headers);
    return call(std::move(req));
  }

  // The log so far, after the main loop has passed everything queued before this call.
  std::vector<Record> log() {
    flush();
    std::lock_guard lk(mu_);
    return log_;
  }
  // The same, emptied.
  std::vector<Record> take_log() {
    flush();
    std::lock_guard lk(mu_);
    return std::exchange(log_, {});
  }
  void clear_log() { (void)take_log(); }

  // Payloads of the events named `name` in the log, in delivery order.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& r : log())
      if (r.kind == Record::event && r.name == name) out.push_back(r.value);
    return out;
  }
  // The logged events, taking the whole log (what else it held is dropped).
  std::vector<Event> take_events() {
    std::vector<Event> out;
    for (auto& r : take_log())
      if (r.kind == Record::event) out.push_back({r.name, r.value});
    return out;
  }
  std::vector<std::string> take_event_names() {
    std::vector<std::string> out;
    for (auto& e : take_events()) out.push_back(e.name);
    return out;
  }
  // Names of every logged event, in delivery order.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& r : log())
      if (r.kind == Record::event) out.push_back(r.name);
    return out;
  }
  // The messages of channel `id`, in arrival order.
  std::vector<Json> channel(std::uint64_t id) {
    std::vector<Json> out;
    for (const auto& r : log())
      if (r.kind == Record::channel && r.id == id) out.push_back(r.value);
    return out;
  }

  // Waits until `done` holds for the log; re-checked on every new record.
  bool wait_for(const std::function<bool(const std::vector<Record>&)>& done, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return done(log_); });
  }
  // Waits until `done` holds, for a condition outside the log (files,
  // application state): checked again every few milliseconds.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  bool wait_event(const std::string& name, size_t count = 1, std::chrono::milliseconds limit = 60s) {
    return wait_for([&](const std::vector<Record>& log) { return count_of(log, Record::event, name, 0) >= count; },
                    limit);
  }
  bool wait_channel(std::uint64_t id, size_t count, std::chrono::milliseconds limit = 60s) {
    return wait_for([&](const std::vector<Record>& log) { return count_of(log, Record::channel, "", id) >= count; },
                    limit);
  }

  // Waits for the application to end by itself; its exit code, or nullopt when `limit` passes first.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return exit_code_.get();
  }

  // Replaces settings.json and has the open store read it again.
  void write_settings(const Json& settings) {
    fs::create_directories(data_dir());
    ASSERT_TRUE(vantorel::write_file_atomic(data_dir() / "settings.json", vantorel::dump(settings)).ok());
    auto store = app_->stores().open("settings.json");
    ASSERT_TRUE(store->reload().ok());
  }

 protected:
  explicit AppFixture(const AppOptions& o) : options_(o) {
    if (o.root.empty()) {
      scratch_.emplace();
      root_ = scratch_->path();
    } else {
      root_ = o.root;
      fs::create_directories(root_);
    }
    point_environment_at(root_, o.home);
    if (o.secrets == Secrets::file) {
      auto file = root_ / "private" / "secrets.json";
      vantorel::set_credential_store_factory([file](fw::App&) { return vantorel::file_credential_store(file); });
    } else {
      vantorel::set_credential_store_factory({});
    }
    if (o.settings) {
      fs::create_directories(data_dir_in(root_));
      if (!vantorel::write_file_atomic(data_dir_in(root_) / "settings.json", vantorel::dump(*o.settings)).ok())
        throw std::runtime_error("cannot write settings.json");
    }
    if (o.before_build) o.before_build(root_);
  }

  void build(std::unique_ptr<fw::Backend> backend) {
    auto built = options_.build ? options_.build(std::move(backend))
                                : vantorel::build_app(std::move(backend), options_.pages
                                                                              ? vantorel::build_app_context()
                                                                              : vantorel::generated::context_without_assets());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(built).value();
    if (options_.before_run) options_.before_run(*app_);
  }

  // Called by the loop's thread once the application's run is over.
  void ended(int code) { exit_promise_.set_value(code); }
  // Blocks until the run is over.
  void await_end() { (void)exit_code_.wait(); }

  void append(Record r) {
    std::lock_guard lk(mu_);
    log_.push_back(std::move(r));
    cv_.notify_all();
  }
  void flush() { app_->run_on_main_sync([] {}); }

  // Called last by the backends' destructors: the secrets factory is process-wide.
  void forget_secrets() { vantorel::set_credential_store_factory({}); }

  AppOptions options_;
  std::unique_ptr<fw::App> app_;

 private:
  static size_t count_of(const std::vector<Record>& log, Record::Kind kind, const std::string& name, std::uint64_t id) {
    size_t n = 0;
    for (const auto& r : log)
      if (r.kind == kind && (kind == Record::event ? r.name == name : r.id == id)) ++n;
    return n;
  }

  std::optional<ScratchDir> scratch_;
  fs::path root_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> log_;
  std::uint64_t calls_ = 0;
  std::promise<int> exit_promise_;
  std::shared_future<int> exit_code_ = exit_promise_.get_future().share();
};

// The application on the in-memory window backend, its loop on a thread of its own.
class HeadlessApp : public AppFixture {
 public:
  // With `before_run` seeing the application and its backend before the loop starts.
  explicit HeadlessApp(std::function<void(fw::App&, fw::HeadlessBackend&)> before_run, AppOptions o = {})
      : HeadlessApp(with_hook(std::move(o), std::move(before_run))) {}
  explicit HeadlessApp(const AppOptions& o = {}) : AppFixture(o) {
    auto backend = std::make_unique<fw::HeadlessBackend>([this](const std::string& window, const fw::PageMessage& m) {
      append({m.kind == fw::PageMessage::event ? Record::event : Record::channel, window, m.name, m.channel_id, true,
              m.payload});
    });
    backend_ = backend.get();
    build(std::move(backend));
    if (options_.before_run_headless) options_.before_run_headless(*app_, *backend_);
    loop_ = std::thread([this] { ended(app_->run()); });
    // Windows exist and start-up has run once this returns.
    app_->run_on_main_sync([this] {
      if (options_.listen_all) app_->event_bus().listen_all("main");
    });
  }
  ~HeadlessApp() override {
    app_->exit(0);
    loop_.join();
    app_.reset();
    forget_secrets();
  }

  fw::HeadlessBackend& backend() { return *backend_; }

 private:
  static AppOptions with_hook(AppOptions o, std::function<void(fw::App&, fw::HeadlessBackend&)> hook) {
    o.before_run_headless = std::move(hook);
    return o;
  }

  fw::HeadlessBackend* backend_ = nullptr;
  std::thread loop_;
};


// The one thread that runs GTK applications in this process, one after the
// other. GTK belongs to the thread that first ran it, so every GtkApp's loop
// runs here; and WebKit expects that thread to live as long as the process
// (its thread-exit clean-up can block for good), so it is never ended.
class GtkLoopThread {
 public:
  static void post(std::function<void()> job) {
    static GtkLoopThread* the = new GtkLoopThread;  // lives as long as the process
    std::lock_guard lk(the->mu_);
    the->jobs_.push_back(std::move(job));
    the->cv_.notify_one();
  }

 private:
  GtkLoopThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lk(mu_);
          cv_.wait(lk, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// The application on GTK and WebKit. Several may be made in one process one
// after the other (they share the GTK thread), never two at once: GTK has one
// main loop per process.
class GtkApp : public AppFixture {
 public:
  explicit GtkApp(const AppOptions& o = shipped()) : AppFixture(o) {
    build(std::make_unique<fw::GtkBackend>());
    GtkLoopThread::post([this] { ended(app_->run()); });
    // The windows exist before any posted task runs.
    app_->run_on_main_sync([] {});
  }
  ~GtkApp() override {
    app_->exit(0);
    await_end();
    // Windows and views go on the thread that made them. Work still queued
    // in the GLib context runs first, while the application is there for
    // it: the next application on this thread must not meet it.
    std::promise<void> gone;
    GtkLoopThread::post([&] {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      app_.reset();
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      gone.set_value();
    });
    gone.get_future().wait();
    forget_secrets();
  }


  // Evaluates `script` in the page of window `label`; its JSON value.
  vantorel::Result<Json> eval(const std::string& label, const std::string& script,
                              std::chrono::milliseconds limit = 60s) {
    auto p = std::make_shared<std::promise<vantorel::Result<Json>>>();
    auto f = p->get_future();
    app_->run_on_main([this, label, script, p] {
      auto* w = app_->window(label);
      if (!w) return p->set_value(vantorel::err("no window " + label));
      w->eval(script, [p](vantorel::Result<Json> r) { p->set_value(std::move(r)); });
    });
    if (f.wait_for(limit) != std::future_status::ready) return vantorel::err("eval got no answer");
    return f.get();
  }

  // Waits until `expr` is true in the page of `label` (evaluated again after each answer).
  bool wait_js(const std::string& label, const std::string& expr, std::chrono::milliseconds limit = 60s) {
    return wait_until(
        [&] {
          auto v = eval(label, "!!(" + expr + ")");
          return v && *v == true;
        },
        limit);
  }
  bool wait_ready(const std::string& label) {
    return wait_js(label, "document.readyState === 'complete' && window.__VANTOREL_IPC__");
  }

  // Runs an async expression (a promise) in the page and awaits it: {ok: value} or {err: text}.
  Json await_js(const std::string& label, const std::string& promise_expr, std::chrono::milliseconds limit = 60s) {
    const std::string slot = "window.__awaited[" + std::to_string(++awaited_) + "]";
    auto started = eval(label, "window.__awaited = window.__awaited || {}; Promise.resolve().then(() => (" +
                                   promise_expr + ")).then(v => { " + slot + " = {ok: v === undefined ? null : v}; }, " +
                                   "e => { " + slot + " = {err: String(e)}; }); 0");
    if (!started) return Json{{"err", "eval: " + started.error()}};
    if (!wait_js(label, slot + " !== undefined", limit)) return Json{{"err", "no settlement"}};
    auto v = eval(label, slot);
    return v ? *v : Json{{"err", v.error()}};
  }

  // Has the main page record every `event` it receives; `seen` gives them
  // back. Returns once the native side counts the page as listening.
  void listen(const std::string& event, const std::string& label = "main") {
    const std::string key = Json(event).dump();
    bool ok = wait_until([&] {
      // The page may still be loading: ask again until the listener is in place.
      (void)eval(label, "window.__seen = window.__seen || {}; window.__VANTOREL_IPC__ && !window.__seen[" + key +
                            "] && (window.__seen[" + key + "] = [], window.__VANTOREL_IPC__.listen(" + key +
                            ", e => window.__seen[" + key + "].push(e.payload))); 1");
      bool listening = false;
      on_main([&] { listening = app_->event_bus().listens(label, event); });
      return listening;
    });
    if (!ok) ADD_FAILURE() << "the page of " << label << " never listened to " << event;
  }
  Json seen(const std::string& event, const std::string& label = "main") {
    auto v = eval(label, "(window.__seen && window.__seen[" + Json(event).dump() + "]) || []");
    return v ? *v : Json::array();
  }
  // Waits until the page has received `count` of `event` (after `listen`).
  bool wait_seen(const std::string& event, size_t count, const std::string& label = "main",
                 std::chrono::milliseconds limit = 60s) {
    return wait_js(label, "window.__seen && (window.__seen[" + Json(event).dump() + "] || []).length >= " +
                              std::to_string(count),
                   limit);
  }

 private:
  int awaited_ = 0;
};

}  // namespace vt_test
