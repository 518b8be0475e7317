/*
 * Talks to the cabinet service over HTTP: it pairs the application with a code, then makes
 * token-bearing calls for the profile, job-site data and recordings. Each call builds a request on
 * the checked base address and sends it with a capped reply, and the paired calls share one reply
 * handler. A 401 there forgets the local pairing, so a new code is needed. Failures come back as
 * text for the user, with the service's own message preferred over the built-in one.
 */
#include "commands/kabinet/kabinet.h"

#include <cstdlib>

#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "framework/store.h"
#include "lib/dispatcher.h"
#include "util/result.h"
#include "util/url.h"
#include "util/utf8.h"

namespace vantorel::kabinet {

namespace {

constexpr const char* kNotPaired = "Ванторел не подключён к кабинету.";
constexpr const char* kUnpaired = "Ванторел отключён от кабинета. Подключи заново кодом из кабинета.";
constexpr const char* kUnavailable = "Кабинет сейчас недоступен.";
constexpr const char* kUploadRefused = "Кабинет не принял запись. Попробую позже.";
constexpr const char* kPairRefused = "Не получилось подключить. Возьми новый код в кабинете.";
constexpr const char* kBadCode = "Код — шесть букв и цифр из кабинета, например K7Q-42M.";
constexpr const char* kGarbled = "Кабинет ответил непонятно. Попробуй ещё раз.";
constexpr const char* kTooLarge = "Сессия слишком большая для кабинета.";

// Paths begin with a slash, so the base must not end in one.
std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A value that is not valid UTF-8 counts as unset, because it could not be written into the JSON
// request.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (utf8_error(s)) return std::nullopt;
  return s;
}

// A request to the cabinet; `token` adds the bearer and the version header.
http::Request cabinet_request(fw::App& app, std::string method, const std::string& path,
                              const std::optional<std::string>& token, std::chrono::seconds timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = base_url() + path;
  r.connect_timeout = std::chrono::seconds(15);
  r.timeout = timeout;
  // Redirects are not followed: a 3xx answer falls outside the 200 to 299 check and is handled as
  // a refusal.
  r.max_redirects = 0;
  // Pairing passes no token, as none exists yet, and sends its version in the body instead.
  if (token) {
    r.headers.push_back({"Authorization", "Bearer " + *token});
    r.headers.push_back({"x-vantorel-version", app_version(app)});
  }
  return r;
}

// The common handling of a reply to a paired call.
Result<Json> paired_reply(fw::App& app, const std::variant<CappedReply, http::Failure>& sent,
                          const std::string& fallback) {
  if (auto* f = std::get_if<http::Failure>(&sent)) return err(net_error(*f));
  const auto& reply = std::get<CappedReply>(sent);
  // The service no longer accepts the token. Forgetting it keeps later calls from repeating a
  // request that cannot succeed.
  if (reply.status == 401) {
    forget_pairing(app);
    return err(server_message(reply.body, kUnpaired));
  }
  // The service's own message wins; `fallback` is used when the body has none.
  if (reply.status < 200 || reply.status > 299) return err(server_message(reply.body, fallback));
  return reply.body;
}

Result<Json> pair(fw::App& app, const std::string& raw_code) {
  std::string code(trim_unicode(raw_code));
  // The length is counted in bytes after trimming: K7Q-42M is 7, while a Cyrillic letter takes 2.
  // The service judges the code itself.
  if (code.size() < 6 || code.size() > 12) return err(kBadCode);
  // Stays empty when the settings cannot be read or hold no id; pairing goes on all the same.
  std::string install_id;
  {
    auto settings = app.stores().open("settings.json");
    if (settings && settings->loaded_ok()) {
      auto v = settings->get("installId");
      if (v && v->is_string()) install_id = v->get<std::string>();
    }
  }
  Json request = Json::object();
  request["appVersion"] = app_version(app);
  request["code"] = code;
  request["installId"] = install_id;
  request["machine"] = machine_name();
  // The cabinet keeps the desktop platform the pairing came from.
  request["platform"] = "linux";
  auto r = cabinet_request(app, "POST", "/api/vantorel/pair", std::nullopt, std::chrono::seconds(30));
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = request.dump();
  auto sent = send(r);
  if (auto* f = std::get_if<http::Failure>(&sent)) return err(net_error(*f));
  const auto& reply = std::get<CappedReply>(sent);
  if (reply.status < 200 || reply.status > 299) return err(server_message(reply.body, kPairRefused));
  // A missing field, one of another type or a body that is no object all read as an empty string.
  auto field = [&](const char* key) {
    if (reply.body.is_object() && reply.body.contains(key) && reply.body[key].is_string())
      return reply.body[key].get<std::string>();
    return std::string();
  };
  std::string token_value = field("token");
  // rfind from position 0 tests only the start of the text. Control characters are refused because
  // the token later goes into a header line, where a line break would end the header.
  if (token_value.rfind(token_prefix(), 0) != 0 || has_control_characters(token_value)) return err(kGarbled);
  std::string name = field("menteeName");
  if (auto stored = store_token(app, token_value); !stored) return err("store: " + stored.error());
  auto file = open_store(app);
  if (!file || !file->loaded_ok()) return err("store: " + (file ? file->load_error() : std::string("no store")));
  if (auto set = file->set(kMenteeNameKey, name); !set) return err("store: " + set.error());
  if (auto saved = file->save(); !saved) return err("store save: " + saved.error());
  return Json{{"menteeName", name}};
}

Result<Json> me(fw::App& app) {
  auto tok = token(app);
  if (!tok) return err(kNotPaired);
  auto body = paired_reply(app, send(cabinet_request(app, "GET", "/api/vantorel/me", tok, std::chrono::seconds(30))),
                           kUnavailable);
  if (!body) return body;
  Json out = std::move(*body);
  // A reply that is no object cannot carry the provider object; nothing of it is stored.
  if (!out.is_null() && !out.is_object()) return err(kUnavailable);
  // An empty or unreadable body arrives as null and is treated as an object without fields.
  if (out.is_null()) out = Json::object();
  Json z = out.contains("zenro") ? out["zenro"] : Json();
  bool has_key = z.is_object() && z.contains("key") && z["key"].is_string();
  if (has_key && is_provider_key(z["key"].get<std::string>()))
    (void)store_zenro_key(app, z["key"].get<std::string>());
  else
    (void)delete_zenro_key(app);
  if (has_key) {
    // The provider object is replaced, not edited, so the key itself does not reach the caller;
    // only the connection flag and the limit do, with null for a missing limit.
    Json reduced = Json::object();
    reduced["connected"] = true;
    reduced["limitRub"] = z.contains("limitRub") ? z["limitRub"] : Json();
    out["zenro"] = reduced;
  } else {
    out["zenro"] = nullptr;
  }
  return out;
}

// The body decides the method: a POST carries it, and without one the call is a GET.
Result<Json> hh(fw::App& app, const std::optional<Json>& body) {
  auto tok = token(app);
  if (!tok) return err(kNotPaired);
  auto r = cabinet_request(app, body ? "POST" : "GET", "/api/vantorel/hh", tok, std::chrono::seconds(60));
  if (body) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body->dump();
  }
  return paired_reply(app, send(r), kUnavailable);
}

Result<Json> upload(fw::App& app, const Json& session) {
  auto tok = token(app);
  if (!tok) return err(kNotPaired);
  std::string bytes;
  try {
    // Serialising throws on text that is not valid UTF-8; it is caught here so that the command
    // answers with an error.
    bytes = dump_sorted(session);
  } catch (const std::exception& e) {
    return err(std::string("json: ") + e.what());
  }
  // Measured on the serialised bytes, which are what is sent, and before any network traffic.
  if (bytes.size() > kUploadLimit) return err(kTooLarge);
  auto r = cabinet_request(app, "POST", "/api/vantorel/recordings", tok, std::chrono::seconds(90));
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(bytes);
  return paired_reply(app, send(r), kUploadRefused);
}

// Reads local state only: "connected" means that a token is stored, not that the service still
// accepts it.
Json status(fw::App& app) {
  std::string name;
  auto file = open_store(app);
  if (file && file->loaded_ok()) {
    auto v = file->get(kMenteeNameKey);
    if (v && v->is_string()) name = v->get<std::string>();
  }
  return Json{{"connected", token(app).has_value()}, {"menteeName", name}};
}

}  // namespace

// An override is used only if it parses, has a host, carries no user name or password, and uses
// https, or http to a loopback host. Anything else falls back silently to the built-in address.
std::string base_url_from(const char* override_value) {
  if (override_value) {
    std::string text(override_value);
    bool scheme_ok = text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
    auto url = scheme_ok && !utf8_error(text) ? parse_url(text) : Result<Url>(err("no URL"));
    if (url && url->username.empty() && url->password.empty() && url->has_host() &&
        (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(*url))))
      // The address as parsed and checked: the HTTP client may read the raw
      // text differently (a backslash, say) and go to another host.
      return strip_slashes(url->text());
  }
  return strip_slashes(VANTOREL_KABINET_BASE);
}

std::string base_url() { return base_url_from(std::getenv("VANTOREL_KABINET_URL")); }

std::string app_version(const fw::App& app) { return app.context().version; }

std::string machine_name() {
  // The first variable with visible text wins. A blank one is skipped, but the chosen value is
  // returned untrimmed.
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    auto v = env_text(name);
    if (v && !trim_unicode(*v).empty()) return *v;
  }
  return "Linux";
}

std::string server_message(const Json& body, const std::string& fallback) {
  if (body.is_object() && body.contains("message") && body["message"].is_string())
    return body["message"].get<std::string>();
  return fallback;
}

std::string net_error(const http::Failure& failure) {
  if (failure.timed_out) return "Кабинет не ответил вовремя. Проверь интернет и попробуй ещё раз.";
  return "Нет связи с кабинетом. Проверь интернет.";
}

// Without a response head the result is a failure. Once a head has arrived the result is a reply
// with its status, even if the body was cut short.
std::variant<CappedReply, http::Failure> send(const http::Request& request) {
  std::string buffer;
  http::Handlers handlers;
  handlers.on_data = [&](std::string_view chunk) {
    // Tested before appending, so the buffer never grows past the cap; returning false refuses the
    // rest.
    if (buffer.size() + chunk.size() > kReplyCap) return false;
    buffer.append(chunk);
    return true;
  };
  http::Outcome out = http::perform(request, handlers);
  if (!out.head) return out.failure.value_or(http::Failure{http::FailureKind::send, "no reply", false});
  CappedReply reply;
  reply.status = out.head->status;
  // A cut body (read error, time-out, cap) fails to parse and so counts as null.
  reply.body = Json::parse(buffer, nullptr, false);
  // Parsing runs with exceptions off and marks bad input as discarded; null gives callers one
  // plain case to test.
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

void register_kabinet_commands(Dispatcher& d) {
  d.bind("kabinet_status", {[](CommandCall& c) -> Result<Json> { return status(c.app); }});
  d.bind("kabinet_unpair", {[](CommandCall& c) -> Result<Json> {
           forget_pairing(c.app);
           return Json();
         }});
  Binding b;
  // The commands bound with this runner wait on HTTP for up to 90 seconds, which would freeze the
  // main thread.
  b.runner = Runner::blocking_pool;
  b.handler = [](CommandCall& c) { return pair(c.app, c.args.str("code")); };
  d.bind("kabinet_pair", b);
  b.handler = [](CommandCall& c) { return me(c.app); };
  d.bind("kabinet_me", b);
  b.handler = [](CommandCall& c) {
    std::optional<Json> body;
    // An explicit null counts as no body, so it leads to a GET.
    if (c.args.has("body") && !c.args.json("body").is_null()) body = c.args.json("body");
    return hh(c.app, body);
  };
  d.bind("kabinet_hh", b);
  b.handler = [](CommandCall& c) { return upload(c.app, c.args.json("session")); };
  d.bind("kabinet_upload", b);
  register_prompt_commands(d);
}

}  // namespace vantorel::kabinet
