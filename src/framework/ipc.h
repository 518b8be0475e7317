#pragma once
// One call of a page into the native side, and the ways back: the answer, and
// channels passed inside the arguments.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "util/json.h"

namespace fw {

using vantorel::Json;

struct InvokeRequest {
  std::string command;
  Json args = Json::object();     // the JSON arguments (an object) when !raw
  bool raw = false;               // the body is raw bytes, not JSON
  std::string body;               // raw bytes when raw
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string window;             // label of the calling window (set by the framework)
};

// Delivers the answer of one call exactly once, from any thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value_or_error)>;
  // Takes an answer that is already JSON text (one valid JSON value in UTF-8).
  using TextSink = std::function<void(std::string json_text)>;
  explicit Responder(Sink sink, TextSink text_sink = {})
      : sink_(std::make_shared<State>(std::move(sink), std::move(text_sink))) {}

  void resolve(Json value) const { deliver(true, std::move(value)); }
  // Answers with JSON text the caller vouches for. A large answer (every stored
  // session) then reaches the page without being built as values and written
  // out again; a sink that only takes values gets the text parsed.
  void resolve_text(std::string json_text) const {
    if (sink_->done.exchange(true)) return;
    if (sink_->text_sink) return sink_->text_sink(std::move(json_text));
    sink_->sink(true, Json::parse(json_text));
  }
  void reject(const std::string& error) const { deliver(false, Json(error)); }
  bool answered() const { return sink_->done.load(); }

 private:
  struct State {
    State(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
    Sink sink;
    TextSink text_sink;
    std::atomic<bool> done{false};
  };
  void deliver(bool ok, Json v) const {
    if (sink_->done.exchange(true)) return;
    sink_->sink(ok, std::move(v));
  }
  std::shared_ptr<State> sink_;
};

// A channel the page created and passed as an argument. Messages reach the
// page in the order sent, and before the call's answer.
class Channel {
 public:
  using Sender = std::function<void(const Json& message)>;
  Channel() = default;
  Channel(std::uint64_t id, Sender sender) : id_(id), sender_(std::move(sender)) {}
  std::uint64_t id() const { return id_; }
  void send(const Json& message) const {
    if (sender_) sender_(message);
  }
  explicit operator bool() const { return static_cast<bool>(sender_); }

 private:
  std::uint64_t id_ = 0;
  Sender sender_;
};

// A channel argument travels as {"__channel": id}.
bool is_channel_ref(const Json& value);

}  // namespace fw
