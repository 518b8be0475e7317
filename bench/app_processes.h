#pragma once
// What the benchmarks that run the whole application read from /proc: the processes below this
// one (the application runs in the benchmark's process, WebKit's web and network processes are
// its children), their proportional memory, and the CPU time of each of their threads by name.
// Also the loopback provider in a process of its own, so that what it costs is not counted as
// the application's.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_http_server.h"

namespace bench_proc {

namespace fs = std::filesystem;

inline std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// Kilobytes of proportional set size of one process.
inline long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, rest;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::getline(in, rest);
  }
  return 0;
}

// Kilobytes of proportional set size of one process by kind of mapping, to tell what grows:
// "anonymous" (the allocators' and the script engine's heaps), "malloc thread arenas", "[heap]", "memfd:NAME" and
// "shm" (bitmaps shared with another process), "/dev/dri" (graphics buffers), "libraries"
// (mapped files) and the other named kinds as /proc names them.
inline std::map<std::string, long> pss_by_kind_kb(int pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, kind = "anonymous";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [name]": the name begins after the sixth field.
      std::istringstream fields(line);
      std::string f;
      for (int i = 0; i < 5; ++i) fields >> f;
      std::string name;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (auto deleted = name.rfind(" (deleted)"); deleted != std::string::npos) name.erase(deleted);
      // glibc gives each thread arena a 64 MiB-aligned heap of its own; the rest of what has no
      // name is mostly the script engine's and WebKit's own allocators.
      if (name.empty())
        kind = std::strtoull(line.c_str(), nullptr, 16) % (64ull << 20) == 0 ? "malloc thread arenas" : "anonymous";
      else if (name.rfind("/memfd:", 0) == 0) kind = name.substr(1);
      else if (name.rfind("/dev/shm/", 0) == 0) kind = "shm";
      else if (name.rfind("/dev/dri/", 0) == 0) kind = "/dev/dri";
      else if (name[0] == '/') kind = "libraries";
      else kind = name;
      continue;
    }
    if (line.rfind("Pss:", 0) == 0) out[kind] += std::atol(line.c_str() + 4);
  }
  return out;
}

// The kinds of `pss_by_kind_kb` over `min_kb`, largest first, as "kind 12.3 MB, ...".
inline std::string pss_by_kind_text(const std::map<std::string, long>& kinds, long min_kb = 1024) {
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [kind, kb] : kinds)
    if (kb >= min_kb) sorted.emplace_back(kb, kind);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  char buf[64];
  for (const auto& [kb, kind] : sorted) {
    std::snprintf(buf, sizeof buf, " %.1f MB", kb / 1024.0);
    out += (out.empty() ? "" : ", ") + kind + buf;
  }
  return out;
}

// The fields of a /proc stat line after the command name (field 3 on).
inline std::vector<std::string> stat_fields(const fs::path& stat) {
  const std::string s = read_line(stat);
  auto close = s.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(s.substr(close + 2));
  std::string f;
  while (rest >> f) out.push_back(f);
  return out;
}

inline int parent_of(int pid) {
  auto f = stat_fields("/proc/" + std::to_string(pid) + "/stat");
  return f.size() > 1 ? std::atoi(f[1].c_str()) : -1;
}

inline std::string comm_of(int pid) { return read_line("/proc/" + std::to_string(pid) + "/comm"); }

inline std::vector<int> all_pids() {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// `root` and every process below it, except `skip` and what is below that.
inline std::vector<int> tree(int root, int skip = -1) {
  std::map<int, std::vector<int>> children;
  for (int p : all_pids()) children[parent_of(p)].push_back(p);
  std::vector<int> out, todo = {root};
  while (!todo.empty()) {
    int p = todo.back();
    todo.pop_back();
    if (p == skip) continue;
    out.push_back(p);
    for (int c : children[p]) todo.push_back(c);
  }
  return out;
}

inline long tree_pss_kb(int root, int skip = -1) {
  long total = 0;
  for (int p : tree(root, skip)) total += pss_kb(p);
  return total;
}

// CPU seconds (user and system) of every thread of the processes, keyed by
// "process comm/thread comm" and the thread id, so that threads that ended stay counted.
struct ThreadTimes {
  std::map<std::pair<int, int>, std::pair<std::string, double>> by_tid;  // (pid, tid) -> (name, seconds)

  static ThreadTimes read(const std::vector<int>& pids) {
    static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    ThreadTimes t;
    for (int pid : pids) {
      const std::string proc = comm_of(pid);
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        auto f = stat_fields(e.path() / "stat");
        if (f.size() < 13) continue;
        const int tid = std::atoi(e.path().filename().c_str());
        const double seconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
        t.by_tid[{pid, tid}] = {proc + "/" + read_line(e.path() / "comm"), seconds};
      }
    }
    return t;
  }
};

// Seconds spent between two readings, by "process/thread" name; threads gone by `later`
// count what `earlier` saw of them as spent before it (nothing).
inline std::map<std::string, double> spent_by_name(const ThreadTimes& earlier, const ThreadTimes& later) {
  std::map<std::string, double> out;
  for (const auto& [key, v] : later.by_tid) {
    auto it = earlier.by_tid.find(key);
    out[v.first] += v.second - (it == earlier.by_tid.end() ? 0.0 : it->second.second);
  }
  return out;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The provider in a process of its own, forked before anything else runs threads; its base
// address comes back through a pipe and it ends when the pipe it holds closes.
struct ForkedServer {
  pid_t pid = -1;
  int keep = -1;
  std::string base_url;

  void end() {
    if (pid <= 0) return;
    ::close(keep);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

inline ForkedServer fork_server(vt_test::FakeHttpServer::Responder handler) {
  int up[2], hold[2];
  if (::pipe(up) != 0 || ::pipe(hold) != 0) std::exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(hold[1]);
    {
      vt_test::FakeHttpServer server(std::move(handler));
      std::string line = server.base_url() + "\n";
      (void)!::write(up[1], line.data(), line.size());
      ::close(up[1]);
      char b;
      while (::read(hold[0], &b, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(hold[0]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(up[0], buf, sizeof buf)) > 0) text.append(buf, n);
  ::close(up[0]);
  ForkedServer s;
  s.pid = pid;
  s.keep = hold[1];
  s.base_url = text.substr(0, text.find('\n'));
  return s;
}

}  // namespace bench_proc
