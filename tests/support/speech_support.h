/*
 * Starts helper processes for the speech tests and collects their exit. run_command blocks until
 * its program ends, while ModelServer keeps a Python server running for as long as the object
 * lives. The server is tied to the object by two pipes: its first output line brings back the
 * port, and its standard input stays open until the destructor closes it.
 */
#pragma once
// Shared pieces of the local-speech tests: the loopback model server and the
// fixture generators.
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

#include "app_fixture.h"
#include "util/json.h"

namespace speech_test {

namespace fs = std::filesystem;
using vantorel::Json;

inline const char* kPython = "/usr/bin/python3";

inline std::string fixture(const std::string& name) { return std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/" + name; }

using ScratchDir = vt_test::ScratchDir;

// Runs a command; its exit status (or -1).
inline int run_command(const std::vector<std::string>& argv) {
  // The child leaves this branch only through execv or _exit, so it never returns into the test
  // code; a program that cannot be started shows up as status 127.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  // A program killed by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tests/fixtures/model_server.py on a loopback port, until destroyed.
class ModelServer {
 public:
  explicit ModelServer(const fs::path& root, const std::string& cert = "", const std::string& key = "") {
    // `in` becomes the server's standard input and `out` its standard output.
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
    // Nothing is written here; closing this end gives the server end of file on its input.
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // A line "8123" gives port 8123. If the server dies before printing, the read ends with an
    // empty line, atoi gives 0 and the constructor throws.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("model server did not start");
  }
  ~ModelServer() {
    ::close(stdin_);
    int status = 0;
    // Allows 200 polls of 10 ms, about two seconds, for the server to leave by itself before it is
    // killed and reaped.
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
  // The path is appended as it stands, so it must begin with a slash.
  std::string url(const std::string& path, const char* scheme = "http") const { return base(scheme) + path; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace speech_test
