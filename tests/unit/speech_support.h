/*
 * Runs the real application and a local model server for a test and gives it a synchronous view of
 * both. SpeechApp keeps the main loop on its own thread; event messages land in a list guarded by
 * a mutex, which the test thread reads between commands. ModelServer is a child process that
 * reports its port on stdout and is told to stop by closing its stdin. Constructors start things
 * and destructors stop them, so declaration order in a test decides what outlives what.
 */
#pragma once
// Shared pieces of the local-speech tests: a scratch folder, the real
// application on the in-memory window backend with its events recorded, the
// loopback model server, and the fixture generators.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/json.h"

namespace speech_test {

namespace fs = std::filesystem;
using vantorel::Json;

inline const char* kPython = "/usr/bin/python3";

inline std::string fixture(const std::string& name) { return std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/" + name; }

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs this writable copy.
    std::string tmpl = (fs::temp_directory_path() / "vantorel-speech.XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs a command; its exit status (or -1).
inline int run_command(const std::vector<std::string>& argv) {
  // execv does not search PATH, so argv[0] must be a full path and argv must not be empty. A
  // program that cannot be started shows up as status 127.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real application, headless, with its data folders in a scratch folder.
class SpeechApp {
 public:
  explicit SpeechApp(const fs::path& home) {
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto sink = [this](const std::string&, const fw::PageMessage& m) {
      if (m.kind != fw::PageMessage::event) return;
      // The loop thread may deliver an event while the test thread is reading the list.
      std::lock_guard lk(mu_);
      events_.push_back(Json{{"event", m.name}, {"payload", m.payload}});
    };
    auto built = vantorel::build_app(std::make_unique<fw::HeadlessBackend>(sink), vantorel::build_app_context());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(built).value();
    loop_ = std::thread([this] { app_->run(); });
    // Waits for the loop, so the thread above must be started first; the subscription is then in
    // place before a test can trigger anything.
    app_->run_on_main_sync([this] { app_->event_bus().listen_all("main"); });
  }
  ~SpeechApp() {
    app_->exit(0);
    loop_.join();
  }
  fw::App& app() { return *app_; }

  // Events so far, after everything posted before this call was delivered.
  std::vector<Json> events() {
    app_->run_on_main_sync([] {});
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear_events() {
    // Without this wait an event posted earlier could arrive after the clear and be taken for a
    // new one.
    app_->run_on_main_sync([] {});
    std::lock_guard lk(mu_);
    events_.clear();
  }

  // Calls a command as the main window's page would; {"result"} or {"error"}.
  Json invoke(const std::string& name, const Json& args = Json::object()) {
    // The loop thread writes the answer into these locals, which works because this call stays
    // here until it arrives. Calling it on the loop thread itself would wait forever.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Json> out;
    fw::InvokeRequest req;
    req.command = name;
    req.window = "main";
    req.args = args;
    fw::Responder responder([&](bool ok, Json v) {
      // Through the main loop, after the events posted before the answer.
      app_->run_on_main([&, ok, v = std::move(v)] {
        std::lock_guard lk(mu);
        out = ok ? Json{{"result", v}} : Json{{"error", v}};
        cv.notify_one();
      });
    });
    app_->invoke(std::move(req), responder);
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return out.has_value(); });
    return *out;
  }

 private:
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<Json> events_;
};

// tests/fixtures/model_server.py on a loopback port, until destroyed.
class ModelServer {
 public:
  explicit ModelServer(const fs::path& root, const std::string& cert = "", const std::string& key = "") {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::string script = fixture("model_server.py");
      std::vector<std::string> argv = {kPython, script, "--root", root.string()};
      if (!cert.empty()) {
        argv.insert(argv.end(), {"--cert", cert, "--key", key});
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(kPython, args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The parent has closed its copy of the write end, so a child that dies early ends this loop
    // with an empty line; atoi then gives 0 and the constructor throws.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("model server did not start");
  }
  ~ModelServer() {
    ::close(stdin_);
    int status = 0;
    // 200 polls of 10 ms give the child about two seconds to leave; after that it is killed and
    // reaped, so no zombie remains.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(const std::string& path, const char* scheme = "http") const { return base(scheme) + path; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

inline std::vector<Json> events_named(const std::vector<Json>& events, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : events)
    if (e["event"] == name) out.push_back(e["payload"]);
  return out;
}

}  // namespace speech_test
