/*
 * Runs a helper program on a model and reduces its fate to usable or refused. probe_path picks the
 * executable, posix_spawn starts it with the current environment, and a polling loop waits for it
 * up to the limit. A failure to find, start or await the helper counts as refused.
 */
#include "platform/model_probe.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

extern char** environ;

#ifndef VANTOREL_MODEL_PROBE
#define VANTOREL_MODEL_PROBE ""
#endif

namespace vantorel {

namespace {

// Beside the running executable when installed; the build's own copy otherwise.
std::string probe_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "vantorel-model-probe";
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  return VANTOREL_MODEL_PROBE;
}

}  // namespace

ProbeOutcome probe_model(const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::string path = probe_path();
  if (path.empty()) {
    std::fprintf(stderr, "[speech] model probe helper not found\n");
    return ProbeOutcome::refused;
  }
  std::vector<std::string> argv_s;
  argv_s.push_back(path);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not change before the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "[speech] model probe could not start: %s\n", path.c_str());
    return ProbeOutcome::refused;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which lets the loop check the deadline about every
    // 20 ms.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return ProbeOutcome::refused;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      std::fprintf(stderr, "[speech] model probe took too long\n");
      return ProbeOutcome::refused;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal, as in a crash, fails WIFEXITED and is refused.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProbeOutcome::usable : ProbeOutcome::refused;
}

}  // namespace vantorel
