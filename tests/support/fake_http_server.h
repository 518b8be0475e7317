/*
 * Lets a test decide, step by step, what an HTTP client receives and when. One acceptor thread
 * gives each connection a thread of its own, which parses the request, hands it to the responder
 * and carries out the returned steps in order. The responder can therefore run on several threads
 * at once. A mutex guards the recorded requests and the thread list; a flag and a pipe tell the
 * threads to end when the server is destroyed.
 */
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. Each
// connection reads one request (head and Content-Length body), records it,
// and plays the script the responder returns for it: writes, pauses, waits
// for a condition of the test, stalls, and finally closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vt_test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // Names are stored in lower case, so ask for "content-length"; "Content-Length" finds nothing.
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  // A missing header and an empty one both give ""; `has_header` tells them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// `kind` decides which of the other fields is read; the factories below fill in just that one.
struct Step {
  enum Kind { write, pause, wait, stall, generate } kind = write;
  std::string bytes;                  // write
  int ms = 0;                         // pause
  std::function<void()> until;        // wait: runs on the connection's thread
  std::function<std::string()> make;  // generate: bytes made just before they are written
  static Step w(std::string b) { return Step{write, std::move(b), 0, {}, {}}; }
  static Step sleep(int ms) { return Step{pause, "", ms, {}, {}}; }
  // The destructor joins the connection's thread, so `f` has to return by itself; it can watch
  // `stopping()`.
  static Step call(std::function<void()> f) { return Step{wait, "", 0, std::move(f), {}}; }
  // Keeps the connection open, silent, until the client leaves or the server stops.
  static Step hang() { return Step{stall, "", 0, {}, {}}; }
  static Step gen(std::function<std::string()> f) { return Step{generate, "", 0, {}, std::move(f)}; }
};
using Script = std::vector<Step>;

inline std::string head(int status, const std::string& reason, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

// A whole reply with its Content-Length.
inline Script reply(int status, const std::string& reason, const std::string& content_type, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  // Both inserts go to the front, so the order sent is Content-Type, Content-Length, then `extra`.
  // The length counts bytes: "hello" gives 5.
  extra.insert(extra.begin(), {"Content-Length", std::to_string(body.size())});
  if (!content_type.empty()) extra.insert(extra.begin(), {"Content-Type", content_type});
  return {Step::w(head(status, reason, extra) + body)};
}

// No Content-Length is sent, so the client knows the stream is over only when the connection
// closes.
inline std::string sse_head(const std::string& content_type = "text/event-stream") {
  return head(200, "OK", {{"Content-Type", content_type}, {"Cache-Control", "no-cache"}});
}

class FakeHttpServer {
 public:
  using Responder = std::function<Script(const ReceivedRequest&)>;

  explicit FakeHttpServer(Responder responder) : responder_(std::move(responder)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 has the kernel pick a free port, read back below, so servers running side by side
    // don't collide.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("fake server: no pipe");
    // Started last, because the loop polls both the listening socket and the stop pipe.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    // Nothing reads this byte, so the pipe stays readable and the one write wakes every thread
    // that polls it, now or later.
    char b = 1;
    (void)!::write(stop_pipe_[1], &b, 1);
    // Once the acceptor has ended, `threads_` can't grow any more.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mu_);
      // Joined outside the lock: a connection still recording its request needs `mu_` to finish.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  bool stopping() const { return stopping_; }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Without this, small writes could be held back and merged, blurring the script's timing.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lk(mu_);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits up to `ms` for the stop signal or the client's leaving; true when either came.
  bool wait_quit(int fd, int ms) {
    // POLLRDHUP reports a client that has closed its sending side, so a half-closed connection
    // counts as gone too.
    pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stop_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, ms);
    if (n <= 0) return false;
    if (fds[1].revents) return true;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    if (fds[0].revents & POLLIN) {
      char buf[256];
      // Peeking tells a closed connection (0) from unread data, which stays in the socket.
      return ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    return false;
  }

  void serve(int fd) {
    std::string data;
    char buf[65536];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      if (wait_quit_read(fd)) return finish(fd);
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return finish(fd);
      data.append(buf, static_cast<size_t>(n));
      // Searches everything received so far, since the blank line may be split between two reads.
      head_end = data.find("\r\n\r\n");
    }
    ReceivedRequest req;
    std::string headtext = data.substr(0, head_end);
    size_t line_end = headtext.find("\r\n");
    std::string first = headtext.substr(0, line_end);
    // For "GET /v1/x HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from
    // 4: "/v1/x".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? headtext.size() : line_end + 2;
    while (pos < headtext.size()) {
      size_t e = headtext.find("\r\n", pos);
      // The last header has no line end of its own; it was cut off with the blank line.
      if (e == std::string::npos) e = headtext.size();
      std::string line = headtext.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        // A repeated header keeps its last value.
        req.headers[name] = line.substr(v);
      }
      pos = e + 2;
    }
    size_t want = req.has_header("content-length") ? std::stoul(req.header("content-length")) : 0;
    // The read that completed the head may have brought some of the body along.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lk(mu_);
      // Recorded before the responder runs, so a client that has its reply can count on finding
      // its request in `requests()`.
      requests_.push_back(req);
    }
    // Called without the lock, so the responder may itself call `requests()`.
    Script script = responder_(req);
    for (auto& step : script) {
      if (stopping_) break;
      bool quit = false;
      if (step.kind == Step::generate) {
        step.bytes = step.make();
        // From here on the made bytes take the same path as a plain write.
        step.kind = Step::write;
      }
      switch (step.kind) {
        case Step::generate:
        case Step::write: {
          size_t off = 0;
          while (off < step.bytes.size()) {
            // `send` may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
            // departed client into an error here instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(fd, step.bytes.data() + off, step.bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
              quit = true;
              break;
            }
            off += static_cast<size_t>(n);
          }
          break;
        }
        case Step::pause:
          quit = wait_quit(fd, step.ms);
          break;
        case Step::wait:
          step.until();
          break;
        case Step::stall:
          // A stop or a disconnect wakes the poll at once; the 50 ms only bounds a single round.
          while (!wait_quit(fd, 50)) {
          }
          quit = true;
          break;
      }
      if (quit) break;
    }
    finish(fd);
  }

  // Blocks without a limit until there is something to read or the server stops; true means stop.
  // A client's leaving gives false, and the `recv` that follows reports it.
  bool wait_quit_read(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents != 0;
  }

  static void finish(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Responder responder_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace vt_test
