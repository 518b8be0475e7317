/*
 * Settles the address and the key for requests to the provider, and turns failures into the
 * messages the user reads. The base URL comes from the settings or from the built-in default, and
 * both pass validate_base_url. api_key looks at that result to tell a custom address from the
 * standard one, because this decides which keys choose_api_key may hand out. Requests made by
 * make_request go out through send_capped or through the streaming code in chat.cpp, which share
 * the error texts below.
 */
#include "commands/ai/provider.h"

#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "util/url.h"
#include "util/utf8.h"

namespace vantorel::ai {

std::string default_base_url() { return VANTOREL_PROVIDER_API_BASE; }
std::string site_host() { return VANTOREL_PROVIDER_SITE_HOST; }

// A store that did not load, a missing key and a value that is not a string all give nullopt, so
// callers treat them alike as not set.
std::optional<std::string> read_setting(fw::App& app, const std::string& key) {
  auto store = app.stores().open("settings.json");
  if (!store->loaded_ok()) return std::nullopt;
  auto v = store->get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

namespace {

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text stays whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<std::string> choose_api_key(const std::optional<std::string>& user_key,
                                   const std::optional<std::string>& paid_by,
                                   const std::optional<std::string>& cabinet_key, bool custom_base_url) {
  std::string user(trim_unicode(user_key.value_or("")));
  // Accepts a key pasted together with its header prefix: "Bearer sk-1" becomes "sk-1".
  // make_request adds the prefix itself.
  if (ascii_lower(user.substr(0, 7)) == "bearer ") user = std::string(trim_unicode_start(std::string_view(user).substr(7)));
  // The user's key goes into a request header: a line break in it would start a header of its own.
  auto users = [&]() -> Result<std::string> {
    if (has_control_characters(user)) return err(kBadUserKey);
    return user;
  };
  // The cabinet's key is for the provider's own address only: with a base URL
  // of the user's choosing, only the user's own key is sent.
  if (custom_base_url) {
    if (!user.empty()) return users();
    return err(kNoKeyForCustomBaseUrl);
  }
  // With "own" the user's key goes first and the cabinet's is the fallback; with another value or
  // none it is the other way round.
  bool own = paid_by && *paid_by == "own";
  bool has_cabinet = cabinet_key && !cabinet_key->empty();
  if (!own && has_cabinet) return *cabinet_key;
  if (!user.empty()) return users();
  // Reached when the user chose "own" but entered no key.
  if (has_cabinet) return *cabinet_key;
  return err(kNoKey);
}

Result<std::string> api_key(fw::App& app) {
  std::optional<std::string> cabinet;
  // The cabinet's key counts only while there is a cabinet token and the key passes
  // is_provider_key.
  if (kabinet::token(app)) {
    auto key = kabinet::zenro_key(app);
    if (key && kabinet::is_provider_key(*key)) cabinet = key;
  }
  // A base URL that fails its check sends nothing: its own message follows.
  auto base = base_url(app);
  // Both sides are compared after validation, so a trailing slash in the setting does not make the
  // standard address custom. If the default itself fails validation, a valid base URL counts as
  // custom and the cabinet's key is held back.
  auto standard = validate_base_url(default_base_url());
  bool custom = base && !(standard && *base == *standard);
  return choose_api_key(read_setting(app, "zenroApiKey"), read_setting(app, "zenroPaidBy"), cabinet, custom);
}

Result<std::string> validate_base_url(std::string_view text) {
  auto url = parse_url(trim_unicode(text));
  if (!url) return err("Base URL должен быть корректным HTTP(S)-адресом");
  if (!url->has_host()) return err("в Base URL отсутствует имя сервера");
  // HTTPS is accepted for any host, plain HTTP for a loopback host only, since the key travels in
  // a header.
  bool ok = url->scheme == "https" || (url->scheme == "http" && is_loopback_host(*url));
  if (!ok) return err("удалённый Base URL должен использовать HTTPS; HTTP разрешён только для localhost");
  if (!url->username.empty() || !url->password.empty()) return err("Base URL не должен содержать логин или пароль");
  // Callers append paths such as "/chat/completions" to the text, and after a query or fragment
  // these would no longer be part of the path.
  if (url->query || url->fragment) return err("Base URL не должен содержать query-параметры или fragment");
  std::string out = url->text();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<std::string> base_url(fw::App& app) {
  // A setting of nothing but white space counts as not set and gives the default.
  std::string configured(trim_unicode(read_setting(app, "zenroBaseUrl").value_or("")));
  return validate_base_url(configured.empty() ? default_base_url() : configured);
}

http::Request make_request(std::string method, std::string url, const std::string& bearer,
                           std::chrono::seconds timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = kConnectTimeout;
  r.timeout = timeout;
  // Redirects are not followed, so the key and the body go to the address that was checked and not
  // to one named in an answer.
  r.max_redirects = 0;
  // An empty `bearer` sends no Authorization header.
  if (!bearer.empty()) r.headers.push_back({"Authorization", "Bearer " + bearer});
  return r;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Fetches a reply of limited size. An HTTP error status is not a failure here: it comes back in
// the Reply for the caller to judge.
Result<Reply> send_capped(const http::Request& request,
                          const std::function<std::string(const std::string&)>& send_failed) {
  http::Fetched f = http::fetch_capped(request, kBodyCap);
  if (f.too_large) return err("API response is larger than 8 MB");
  if (f.failure) {
    switch (f.failure->kind) {
      case http::FailureKind::init: return err("HTTP client init failed: " + f.failure->message);
      case http::FailureKind::request: return err(f.failure->message);
      case http::FailureKind::read: return err("reading response failed: " + f.failure->message);
      default: return err(send_failed(f.failure->message));
    }
  }
  // The response is read only after too_large and failure have been ruled out.
  if (auto bad = utf8_error(f.response->body)) return err("API returned non-UTF-8 text: " + *bad);
  return Reply{f.response->head.status, f.response->head.header("content-type").value_or(""),
               std::move(f.response->body)};
}

std::string network_error(const std::string& base, const std::string& transport) {
  return "Сетевая ошибка: не удалось связаться с Zenro API (" + base +
         "). Проверьте интернет-подключение и Base URL в Настройках. (" + transport + ")";
}

// The detail is the provider's own error.message when the body has one, otherwise the beginning of
// the body, at most kDetailChars long.
std::string api_error(int status, std::string_view body) {
  std::string detail;
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_object() &&
      (*parsed)["error"].contains("message") && (*parsed)["error"]["message"].is_string())
    detail = (*parsed)["error"]["message"].get<std::string>();
  else
    detail = std::string(utf8_prefix(body, kDetailChars));
  std::string shown = http::status_text(status);
  if (status == 401 || status == 403)
    return "Zenro API отклонил запрос (" + shown + "): " + detail +
           ". Проверьте API-ключ в «Настройки → Zenro AI» — ключ можно получить на " + site_host() + ".";
  if (status == 402)
    return "Zenro API остановил запрос (" + shown + "): " + detail +
           ". Проверьте лимит этого API-ключа и общий баланс аккаунта на " + site_host() +
           " — это разные ограничения.";
  if (status >= 500 && status <= 599) {
    // A 5xx body that starts with '<' is markup, such as a gateway's HTML page, so the user gets a
    // plain sentence instead.
    std::string_view rest = trim_unicode_start(body);
    if (!rest.empty() && rest.front() == '<')
      return "Zenro временно не отвечает (" + shown + "). Попробуйте ещё раз через минуту.";
  }
  return "Zenro API error " + shown + ": " + detail;
}

// No failure means that the body ended in the normal way but no finish reason had come.
std::string interrupted_error(const std::optional<http::Failure>& failure) {
  if (!failure) return "Связь с Zenro оборвалась посреди ответа.";
  if (failure->timed_out) return "Zenro не закончила ответ за 90 с — он прерван. Попробуйте ещё раз.";
  return "Связь с Zenro оборвалась посреди ответа (" + failure->message + ").";
}

Result<Json> parse_reply(std::string_view body, std::string_view what) {
  try {
    // Json::parse throws on bad input; the catch turns this into an error that names the source,
    // so callers deal with a Result alone.
    return Json::parse(body);
  } catch (const std::exception& e) {
    return err("invalid JSON from " + std::string(what) + ": " + e.what());
  }
}

}  // namespace vantorel::ai
