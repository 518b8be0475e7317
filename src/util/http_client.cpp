/*
 * Runs blocking HTTP exchanges through libcurl and sorts their endings into a reply, an early stop
 * or a failure. perform checks the request headers, configures a fresh handle and runs it; libcurl
 * then calls back with header lines, body chunks and progress, and these callbacks share one
 * Exchange on perform's stack. The caller's handlers are invoked from there, on the calling
 * thread. fetch_capped is built on perform, with handlers that gather the body and stop once it
 * would pass the cap.
 */
#include "util/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/utf8.h"

namespace vantorel::http {

namespace {

// Changes ASCII letters alone, so header name comparison does not depend on the process locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The once flag makes concurrent first calls to perform wait until the library's global set-up has
// finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Links libcurl's callbacks to one perform call. It holds borrowed pointers, and stopped records
// that a handler, not the network, ended the transfer.
struct Exchange {
  CURL* curl = nullptr;
  const Handlers* handlers = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;
};

// libcurl passes one header line per call, line ending included, and the blank line that closes a
// block. Returning anything but len aborts the transfer. When redirects are followed, on_head runs
// for the head of each hop.
size_t on_header(char* buf, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * count;
  std::string_view line(buf, len);
  if (line.substr(0, 5) == "HTTP/") {
    // A new block: an interim reply (100 Continue) is replaced by the next one.
    x->head = ResponseHead{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      // Reads digits up to the first other character: "HTTP/1.1 404 Not Found" goes 4, 40, 404. A
      // status line without a reason phrase works too.
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      x->head.status = code;
    }
    return len;
  }
  std::string_view t = trim(line);
  if (t.empty()) {
    // An interim head ends here without reaching on_head, as the real one follows. 101 is let
    // through because no further HTTP head comes after a protocol switch.
    if (x->head.status >= 100 && x->head.status < 200 && x->head.status != 101) return len;
    x->head_done = true;
    if (x->handlers->on_head && !x->handlers->on_head(x->head)) {
      // libcurl will report the short return as an error, so the flag is what lets perform tell a
      // wanted stop from a failure.
      x->stopped = true;
      return 0;
    }
    return len;
  }
  auto colon = t.find(':');
  if (colon != std::string_view::npos)
    x->head.headers.push_back({std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1)))});
  return len;
}

size_t on_write(char* buf, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * count;
  if (x->handlers->on_data && !x->handlers->on_data(std::string_view(buf, len))) {
    x->stopped = true;
    return 0;
  }
  return len;
}

// A non-zero return makes libcurl abort. It calls this regularly even when no data moves, so a
// stalled transfer can be cancelled as well.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return x->cancel && x->cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// Gives nothing when the header is missing, empty or holds a character other than a digit, so a
// length that cannot be read counts as not announced.
std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    // The bound ensures that n * 10 + 9 still fits. A larger number saturates instead of wrapping
    // round to a small one, so it still exceeds a smaller cap in fetch_capped.
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Consumes the view from the front. For "text/plain; charset=utf-8" it takes "text", "/", "plain",
// then for each parameter ";", a name, "=" and a token or quoted string.
bool valid_media_type(std::string_view text) {
  text = trim(text);
  auto token = [&](std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && is_token_char(s[n])) ++n;
    std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
  };
  if (token(text).empty() || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (token(text).empty()) return false;
  for (;;) {
    text = trim(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    text = trim(text);
    // A trailing semicolon with no parameter after it is accepted.
    if (text.empty()) return true;
    if (token(text).empty() || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      size_t i = 1;
      // Starts after the opening quote, and a backslash skips the character behind it, so an
      // escaped quote does not end the value. Running off the end means the closing quote is
      // missing.
      for (; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return false;
      text.remove_prefix(i + 1);
    } else if (token(text).empty()) {
      return false;
    }
  }
}

// Blocks until the exchange ends. The request and the handlers are used by reference throughout,
// so both must stay alive and unchanged until it returns, apart from the cancel flag.
Outcome perform(const Request& request, const Handlers& handlers) {
  global_init();
  Outcome out;
  // A line break in a value would end the header and start another: refused,
  // naming the header only, since values are often secrets.
  for (const auto& h : request.headers) {
    bool name_ok = !h.name.empty() && std::all_of(h.name.begin(), h.name.end(), is_token_char);
    bool value_ok = std::none_of(h.value.begin(), h.value.end(), [](char c) {
      // Where char is signed, bytes from 0x80 up are negative and would count as control
      // characters; the cast lets UTF-8 values pass.
      auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && u != '\t') || u == 0x7F;
    });
    if (!name_ok || !value_ok) {
      out.failure = Failure{FailureKind::request, "the request header `" + utf8_lossy(h.name) +
                                                      "` holds a character no header may hold"};
      return out;
    }
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.failure = Failure{FailureKind::init, "the HTTP library could not be initialised"};
    return out;
  }
  Exchange x;
  x.curl = curl.get();
  x.handlers = &handlers;
  x.cancel = request.cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits both the first URL and redirect targets to HTTP, so other schemes libcurl may support,
  // such as file, are not reachable.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.idle_timeout.count() > 0) {
    // Aborts when the rate stays below one byte per second for the given time. libcurl counts
    // whole seconds: 2500 ms becomes 2, and 400 ms is raised from 0 to 1, since 0 would switch the
    // check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.idle_timeout.count() / 1000)));
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  // Without this, a proxy's answer to CONNECT would reach on_header and be taken for a reply head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  // libcurl skips the progress callback by default, and cancellation depends on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);

  curl_slist* list = nullptr;
  // curl_slist_append copies the text, so the temporary string may go at once.
  for (const auto& h : request.headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  // No "Expect: 100-continue" round trip before large bodies.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      // Checked before anything is sent; the early return frees the half-built form and the header
      // list through their owners.
      if (part.content_type && !valid_media_type(*part.content_type)) {
        out.failure = Failure{FailureKind::request, "failed to parse the media type `" + *part.content_type + "`"};
        return out;
      }
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
             !request.body.empty()) {
    // libcurl keeps this pointer without copying, so the body must outlive the transfer. The
    // explicit size below lets it contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Setting a body or form above makes libcurl send POST, so other methods need their name set,
  // GET with a body included. HEAD uses NOBODY instead, because a mere change of name would leave
  // libcurl waiting for a body.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" && request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  else if (request.method == "GET" && (!request.body.empty() || !request.form.empty()))
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");

  CURLcode rc = curl_easy_perform(c);
  // Copied before the checks below, so a stopped or failed exchange still hands over the head it
  // received.
  if (x.head_done) out.head = x.head;
  // Has to come before the look at rc, which holds an error after a handler's stop.
  if (x.stopped) {
    out.stopped = true;
    return out;
  }
  if (rc == CURLE_OK) return out;
  std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load()) {
    out.failure = Failure{FailureKind::cancelled, "cancelled"};
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    out.failure = Failure{FailureKind::request, message};
  } else {
    // A time-out before the head ends gives send, and one during the body gives read; timed_out is
    // set in both cases.
    out.failure = Failure{x.head_done ? FailureKind::read : FailureKind::send, message,
                          rc == CURLE_OPERATION_TIMEDOUT};
  }
  return out;
}

// The handlers write to f and r by reference, which works because perform returns only after the
// last callback.
Fetched fetch_capped(const Request& request, std::uint64_t cap) {
  Fetched f;
  Response r;
  Handlers h;
  h.on_head = [&](const ResponseHead& head) {
    r.head = head;
    auto len = head.content_length();
    if (len && *len > cap) {
      f.too_large = true;
      return false;
    }
    if (len) r.body.reserve(static_cast<size_t>(*len));
    return true;
  };
  h.on_data = [&](std::string_view chunk) {
    // Counts what really arrives, since a reply may announce no length. With a cap of 10 and 8
    // bytes held, a chunk of 3 is refused whole, while one of 2 still fits.
    if (r.body.size() + chunk.size() > cap) {
      f.too_large = true;
      return false;
    }
    r.body.append(chunk);
    return true;
  };
  Outcome o = perform(request, h);
  // perform reports a handler's stop without a failure, so without this check a cut-off body would
  // be returned as a complete response.
  if (f.too_large) return f;
  if (o.failure) {
    f.failure = o.failure;
    return f;
  }
  if (!o.head) {
    f.failure = Failure{FailureKind::send, "no reply"};
    return f;
  }
  r.head = *o.head;
  f.response = std::move(r);
  return f;
}

// Codes are matched exactly, not by class: 404 gives "404 Not Found", while 299 gives "299
// <unknown status code>".
std::string status_text(int status) {
  static const std::pair<int, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, text] : reasons)
    if (code == status) return std::to_string(status) + " " + text;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace vantorel::http
