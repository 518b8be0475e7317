#pragma once
// Runs a shell command line of the test machine (the command-line tools tests
// check with: ffprobe, xdpyinfo, pactl, sox, secret-tool and the like).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vt_test {

enum class Streams {
  both,         // standard output and standard error together, as a person would read them
  stdout_only,  // standard output alone, for a value to parse (standard error is dropped)
};

// What the command wrote.
inline std::string shell_output(const std::string& cmd, Streams streams = Streams::both) {
  std::string out;
  FILE* p = ::popen((cmd + (streams == Streams::both ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The command's exit status (-1 when it did not exit normally).
inline int shell_status(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vt_test
