#pragma once
// One HTTP exchange over libcurl: a connect time-out and an overall one, no
// redirects unless asked, the reply body handed over chunk by chunk as it
// arrives (or gathered under a size cap), and cancellation from another thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantorel::http {

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;  // must be a valid media type
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;             // sent as is when not empty (or always for POST/PUT/PATCH)
  std::vector<FormPart> form;   // a multipart/form-data body instead of `body`
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds timeout{0};       // whole exchange, body included; 0: none
  std::chrono::milliseconds idle_timeout{0};  // longest wait between reads; 0: none
  long max_redirects = 0;                     // 0: a 3xx reply comes back as it is
  const std::atomic<bool>* cancel = nullptr;  // set from another thread to abort
};

struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // as received, last block only
  // The value of the first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;
};

enum class FailureKind {
  init,       // the client could not be set up
  request,    // the request is malformed (bad media type, bad URL for the library)
  send,       // no reply head arrived: resolution, connection, TLS, time-out, ...
  read,       // the body broke off after the head
  cancelled,  // `cancel` was set
};

struct Failure {
  FailureKind kind;
  std::string message;  // the library's text
  bool timed_out = false;
};

// Handlers return false to stop the exchange early; that is no failure.
struct Handlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_data;
};

struct Outcome {
  std::optional<ResponseHead> head;
  std::optional<Failure> failure;
  bool stopped = false;  // a handler ended the exchange
};

// Runs one exchange on the calling thread.
Outcome perform(const Request& request, const Handlers& handlers);

// A whole reply read under a cap.
struct Response {
  ResponseHead head;
  std::string body;
};

struct Fetched {
  std::optional<Response> response;
  std::optional<Failure> failure;  // set when there is no response
  bool too_large = false;          // the announced or received body passed the cap
};

// Reads the whole body, refusing one larger than `cap` bytes (an announced
// Content-Length above it before any byte is read).
Fetched fetch_capped(const Request& request, std::uint64_t cap);

// "404 Not Found"; a code without a standard reason shows "<unknown status code>".
std::string status_text(int status);

// True when `text` is a media type: type "/" subtype, then "; name=value" parameters.
bool valid_media_type(std::string_view text);

}  // namespace vantorel::http
