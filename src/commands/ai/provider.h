#pragma once
// What every call to the LLM provider shares: the settings, the key choice,
// the base URL check, the request, the capped body and the user's messages.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_client.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel::ai {

inline constexpr std::uint64_t kBodyCap = 8'388'608;
inline constexpr std::size_t kDetailChars = 300;
inline constexpr auto kConnectTimeout = std::chrono::seconds(15);

// Build settings.
std::string default_base_url();
std::string site_host();

// The string value of a settings.json key, untrimmed; nullopt when the store
// cannot be opened, the key is missing or its value is not a string.
std::optional<std::string> read_setting(fw::App& app, const std::string& key);

inline constexpr const char* kNoKey = "API-ключ Zenro не задан — добавьте его в «Настройки → Zenro AI».";
inline constexpr const char* kNoKeyForCustomBaseUrl =
    "API-ключ Zenro не задан — добавьте его в «Настройки → Zenro AI». Для своего Base URL нужен собственный "
    "API-ключ: ключ из кабинета отправляется только на адрес Zenro по умолчанию.";
inline constexpr const char* kBadUserKey =
    "API-ключ Zenro содержит перевод строки или другой управляющий символ — введите его заново в «Настройки → "
    "Zenro AI».";

// The key choice on given inputs: the user's key as stored, `zenroPaidBy` as
// stored, the cabinet-delivered key when the cabinet is paired (prefix
// already checked), and whether the base URL is another than the provider's
// default one (then only the user's key may be sent).
Result<std::string> choose_api_key(const std::optional<std::string>& user_key,
                                   const std::optional<std::string>& paid_by,
                                   const std::optional<std::string>& cabinet_key, bool custom_base_url = false);
Result<std::string> api_key(fw::App& app);

// The normalised URL without trailing "/", or the user's message.
Result<std::string> validate_base_url(std::string_view text);
Result<std::string> base_url(fw::App& app);

// A request with the connect time-out, `timeout` overall and no redirects;
// the bearer key is added when not empty.
http::Request make_request(std::string method, std::string url, const std::string& bearer,
                           std::chrono::seconds timeout);

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;  // valid UTF-8
};

// Sends `request` and reads the whole reply under the 8 MiB cap. A failure
// before any reply is worded by `send_failed` from the transport's text.
Result<Reply> send_capped(const http::Request& request,
                          const std::function<std::string(const std::string&)>& send_failed);

// The network message for a provider call to `base`.
std::string network_error(const std::string& base, const std::string& transport);
// The message for a status outside 200-299.
std::string api_error(int status, std::string_view body);
// The message for a streamed answer that broke off.
std::string interrupted_error(const std::optional<http::Failure>& failure);

// Parses a reply body; the error is "invalid JSON from API: ..." or the like with `what`.
Result<Json> parse_reply(std::string_view body, std::string_view what = "API");

bool is_success(int status);

}  // namespace vantorel::ai
