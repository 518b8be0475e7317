#pragma once
// Runs a shell command line and returns what it wrote to standard output and
// standard error together (for the command-line tools tests check with:
// ffprobe, xdpyinfo, pactl, sox and the like).
#include <cstdio>
#include <string>

namespace vt_test {

inline std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace vt_test
