// An X server of a test's own. The server picks a free display number itself
// (-displayfd) and reports it once it listens, so two servers started at the
// same moment (by this suite or by anything else on the machine) never race
// for one number, and nothing is guessed from lock files.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vt_test {

class PrivateXServer {
 public:
  // `args` follow the display options, e.g. {"-screen", "0", "800x600x24"}.
  explicit PrivateXServer(std::vector<std::string> args) {
    char dir[] = "/tmp/vt-x.XXXXXX";
    if (::mkdtemp(dir)) log_path_ = std::string(dir) + "/xvfb.log";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::dup(fds[1]);  // a copy without close-on-exec: the server writes here
      const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      std::vector<std::string> all = {"Xvfb", "-displayfd", std::to_string(fd), "-nolisten", "tcp"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The number arrives once the server listens. The bound only stops a
    // server that never comes up from hanging the suite; a loaded machine
    // is far inside it.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;  // the server ended before it listened
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(fds[0]);
    if (display_.empty()) return;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Display* d = XOpenDisplay(display_.c_str())) {
        XCloseDisplay(d);
        up_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!log_path_.empty()) {
      ::unlink(log_path_.c_str());
      ::rmdir(log_path_.substr(0, log_path_.rfind('/')).c_str());
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool up() const { return up_; }
  const std::string& display() const { return display_; }
  // What the server printed: the reason when it did not come up.
  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string log_path_;
  bool up_ = false;
};

}  // namespace vt_test
