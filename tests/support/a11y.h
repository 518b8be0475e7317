#pragma once
// The application as assistive technology sees it: its windows' widgets and
// the pages' controls, found by role and accessible name over AT-SPI, pressed
// through their actions. Tests that use this drive the application as a user
// does, so a control that is not reachable by its label fails the test.
//
// The application runs as a process of its own (AppProcess): AT-SPI calls
// into the test's own process would wait on the main loop they block.
#include <atspi/atspi.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt_test {

using namespace std::chrono_literals;

// The limit of every wait below: far beyond what a working build needs on a
// loaded machine, only there so that a broken build fails instead of hanging.
inline constexpr std::chrono::seconds kA11yLimit{60};

// The real application binary with its own environment, ended at the latest
// when the object goes. It leads a session of its own, so whatever it starts
// (web processes) can be found by that session's id, which is its pid.
class AppProcess {
 public:
  AppProcess(const std::string& binary, const std::map<std::string, std::string>& env)
      : AppProcess(binary, {}, env) {}
  AppProcess(const std::string& binary, std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // A test that dies must not leave the application running (and
      // holding the test runner's output open).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~AppProcess() {
    if (running()) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() { return pid_ > 0 && !status_ && ::waitpid(pid_, &raw_, WNOHANG) == 0; }
  // Waits for the end; nothing when it did not come within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kA11yLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      const pid_t r = ::waitpid(pid_, &raw_, WNOHANG);
      if (r == pid_) status_ = raw_;
      else if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      else std::this_thread::sleep_for(50ms);
    }
    return status_;
  }
  // The processes of its session still running (it and what it started,
  // zombies aside): empty once everything it started has ended.
  std::vector<int> members() const {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // Fields after the command's closing parenthesis: state ppid pgrp session.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0, pgrp = 0, session = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
          session == pid_ && state != 'Z')
        out.push_back(pid);
    }
    ::closedir(d);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int raw_ = 0;
  std::optional<int> status_;
};

// A reference to one accessible object.
class Node {
 public:
  Node() = default;
  explicit Node(AtspiAccessible* a) : a_(a) {}  // takes the reference
  Node(const Node& o) : a_(o.a_ ? static_cast<AtspiAccessible*>(g_object_ref(o.a_)) : nullptr) {}
  Node& operator=(Node o) {
    std::swap(a_, o.a_);
    return *this;
  }
  ~Node() {
    if (a_) g_object_unref(a_);
  }
  explicit operator bool() const { return a_ != nullptr; }
  AtspiAccessible* get() const { return a_; }

  std::string name() const { return take(atspi_accessible_get_name(a_, nullptr)); }
  std::string role() const { return take(atspi_accessible_get_role_name(a_, nullptr)); }
  int pid() const { return static_cast<int>(atspi_accessible_get_process_id(a_, nullptr)); }
  std::vector<Node> children() const {
    std::vector<Node> out;
    const int n = atspi_accessible_get_child_count(a_, nullptr);
    for (int i = 0; i < n; ++i)
      if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a_, i, nullptr)) out.emplace_back(c);
    return out;
  }
  bool has_state(AtspiStateType s) const {
    AtspiStateSet* set = atspi_accessible_get_state_set(a_);
    const bool on = set && atspi_state_set_contains(set, s);
    if (set) g_object_unref(set);
    return on;
  }
  // The text a text field or a label holds.
  std::string text() const {
    AtspiText* t = atspi_accessible_get_text_iface(a_);
    if (!t) return {};
    const int n = atspi_text_get_character_count(t, nullptr);
    std::string s = take(atspi_text_get_text(t, 0, n, nullptr));
    g_object_unref(t);
    return s;
  }
  // Puts `s` into an editable field at its start, as a paste or dictation does.
  bool insert_text(const std::string& s) const {
    AtspiEditableText* t = atspi_accessible_get_editable_text_iface(a_);
    if (!t) return false;
    GError* error = nullptr;
    const bool ok = atspi_editable_text_insert_text(t, 0, s.c_str(), static_cast<gint>(s.size()), &error);
    if (error) g_error_free(error);
    g_object_unref(t);
    return ok;
  }
  // The first action (click or press), as a screen reader's activation does.
  bool activate() const {
    AtspiAction* act = atspi_accessible_get_action_iface(a_);
    if (!act) return false;
    GError* error = nullptr;
    const bool ok = atspi_action_do_action(act, 0, &error);
    if (error) g_error_free(error);
    g_object_unref(act);
    return ok;
  }
  bool focus() const {
    AtspiComponent* c = atspi_accessible_get_component_iface(a_);
    if (!c) return false;
    const bool ok = atspi_component_grab_focus(c, nullptr);
    g_object_unref(c);
    return ok;
  }

  // Depth first, stopping at the first node `match` accepts.
  Node find(const std::function<bool(const Node&)>& match, int depth = 60) const {
    if (!a_ || depth < 0) return {};
    if (match(*this)) return *this;
    for (const Node& c : children())
      if (Node hit = c.find(match, depth - 1)) return hit;
    return {};
  }
  void each(const std::function<void(const Node&)>& visit, int depth = 60) const {
    if (!a_ || depth < 0) return;
    visit(*this);
    for (const Node& c : children()) c.each(visit, depth - 1);
  }

 private:
  static std::string take(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
  }
  AtspiAccessible* a_ = nullptr;
};

// The accessible tree of one running process.
class A11yApp {
 public:
  explicit A11yApp(pid_t pid) : pid_(pid) { atspi_init(); }

  // The application's root once it has registered with the registry.
  Node root() const {
    Node desktop(atspi_get_desktop(0));
    for (const Node& app : desktop.children())
      if (app.pid() == pid_) return app;
    return {};
  }
  // Waits for a node of `role` ("push button", "entry", "dialog"…) named
  // exactly `name` anywhere in the application.
  Node wait(const std::string& role, const std::string& name, std::chrono::milliseconds limit = kA11yLimit) const {
    return wait_for([&](const Node& n) { return n.role() == role && n.name() == name; }, limit);
  }
  Node wait_for(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit = kA11yLimit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (Node r = root())
        if (Node hit = r.find(match)) return hit;
      if (std::chrono::steady_clock::now() >= end) return {};
      std::this_thread::sleep_for(100ms);
    }
  }
  // Whether such a node is there now, without waiting.
  bool has(const std::string& role, const std::string& name) const {
    Node r = root();
    return r && r.find([&](const Node& n) { return n.role() == role && n.name() == name; });
  }
  // Every "role: name" line, for a failure message.
  std::string dump() const {
    std::string out;
    if (Node r = root())
      r.each([&](const Node& n) {
        const std::string name = n.name();
        if (!name.empty()) out += n.role() + ": " + name + "\n";
      });
    return out;
  }

 private:
  pid_t pid_;
};

}  // namespace vt_test
