#pragma once
// The fake job site over https (tests/fixtures/hh_site.py) and the private
// names and trust that lead this test process to it.
//
// The application keeps the site's domain from its build settings, so the
// test gives the process what a user's machine gives it for the real site: a
// name that resolves (here to a loopback address of its own) and a trusted
// certificate (signed by a certificate authority made for this run). Both are
// bind-mounted over /etc/hosts and the system's CA bundle in a mount namespace
// private to the test process, so nothing outside the test sees them and the
// application's own checks stay as they ship.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt_test {

namespace hh_site {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Plain = nlohmann::json;  // compares objects regardless of key order

inline const std::string kSite = VANTOREL_SITE_HOST;
inline const std::string kId = VANTOREL_SITE_ID_HOST;
inline const std::string kOther = "evil" + kSite;  // the site's name as a tail, without a dot

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fake site and the private names and trust that lead the process to it.
// One per test process: the namespace can only be entered while the process
// has a single thread, before the application starts.
class SiteNetwork {
 public:
  static SiteNetwork& get() {
    static SiteNetwork net;
    return net;
  }
  const std::string& failure() const { return failure_; }
  const fs::path& dir() const { return dir_; }

  std::vector<Plain> requests() const {
    std::vector<Plain> out;
    std::istringstream in(read_text(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Plain::parse(line));
    return out;
  }
  void clear_requests() const { fs::remove(dir_ / "requests.jsonl"); }

 private:
  SiteNetwork() {
    char tmpl[] = "/tmp/vt-hh-site-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::random_device rd;
    ip_ = "127." + std::to_string(100 + rd() % 100) + "." + std::to_string(rd() % 250 + 1) + "." +
          std::to_string(rd() % 250 + 2);
    if (!start_site()) return;
    enter_namespace();
  }
  ~SiteNetwork() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool start_site() {
    std::string script = std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/hh_site.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir_.c_str(), "--ip", ip_.c_str(), "--site",
              kSite.c_str(), "--id-host", kId.c_str(), "--other", kOther.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      if (fs::exists(dir_ / "ready")) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "the fake site ended at start";
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    failure_ = "the fake site did not start";
    return false;
  }

  void enter_namespace() {
    const fs::path hosts = dir_ / "hosts", bundle = dir_ / "ca-bundle.crt";
    std::ofstream(hosts) << read_text("/etc/hosts") << "\n"
                         << ip_ << " " << kSite << " www." << kSite << " " << kId << " login." << kId << " " << kOther
                         << "\n";
    std::ofstream(bundle) << read_text("/etc/ssl/certs/ca-certificates.crt") << "\n" << read_text(dir_ / "ca.pem");
    if (::unshare(CLONE_NEWNS) != 0) {
      failure_ = std::string("cannot make a private mount namespace (run as root, one test per process): ") +
                 std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(bundle.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0)
      failure_ = std::string("cannot bind the test names and trust: ") + std::strerror(errno);
  }

  fs::path dir_;
  std::string ip_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace hh_site

}  // namespace vt_test
