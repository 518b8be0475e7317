// Models, balance and speech transcription.
#include "commands/ai/ai.h"
#include "commands/ai/provider.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace vantorel::ai {

namespace {

constexpr auto kInfoTimeout = std::chrono::seconds(30);
constexpr auto kTranscribeTimeout = std::chrono::seconds(120);
// Base64 carries three bytes in four characters, so 67'108'864 characters decode to at most
// 50'331'648 bytes, the 48 MB named in the message of transcribe_audio.
constexpr std::size_t kMaxAudioBase64 = 67'108'864;

// The key is resolved before the base URL, so when both are bad the user reads the message about
// the key, and nothing is sent until both are good. `path` must start with "/" because base_url
// returns no trailing one.
Result<Json> provider_get(fw::App& app, const char* path) {
  auto key = api_key(app);
  if (!key) return err(key.error());
  auto base = base_url(app);
  if (!base) return err(base.error());
  auto request = make_request("GET", *base + path, *key, kInfoTimeout);
  auto reply = send_capped(request, [&](const std::string& e) { return network_error(*base, e); });
  if (!reply) return err(reply.error());
  if (!is_success(reply->status)) return err(api_error(reply->status, reply->body));
  return parse_reply(reply->body);
}

// A value of nothing but whitespace counts as missing and gives the fallback; any other value
// comes back trimmed.
std::string setting_or(std::optional<std::string> value, const char* fallback) {
  std::string v(trim_unicode(value.value_or("")));
  return v.empty() ? fallback : v;
}

// A reply of another shape gives an empty string, not an error, so callers cannot tell it from a
// transcript without words.
std::string reply_text(const Json& reply) {
  if (reply.is_object() && reply.contains("text") && reply["text"].is_string()) return reply["text"].get<std::string>();
  return "";
}

// Why `text` is not strict standard Base64, in the decoder's words.
std::string base64_problem(std::string_view text) {
  auto symbol = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Once the first "=" is seen, only more "=" may follow. For "QQ=A" data_end is 2 and the "A" at
  // offset 3 is reported as "Invalid symbol 65, offset 3.".
  size_t data_end = text.find('=');
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=' && (!symbol(c) || (data_end != std::string_view::npos && i > data_end)))
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) + ".";
  }
  if (text.size() % 4 != 0) return "Invalid padding";
  // Reached when each character is allowed and the length divides by four, yet the decoder still
  // refused the text.
  return "Invalid last symbol";
}

struct Audio {
  std::string base64;
  std::string mime;
  std::string model;
  // Left empty when the caller names no language; both request builders then omit the field
  // instead of sending an empty one.
  std::optional<std::string> language;
};

Result<Json> transcribe_own_server(const std::string& server_text, const Audio& a, fw::App& app) {
  auto server = validate_base_url(server_text);
  if (!server) return err(server.error());
  // This route uploads the raw bytes as a form file, so the Base64 has to be decoded here;
  // transcribe_provider passes the text on undecoded.
  auto bytes = base64_decode(a.base64);
  if (!bytes) return err("bad audio payload: " + base64_problem(a.base64));
  // An empty key is allowed: make_request then adds no bearer header, which suits a server that
  // asks for none.
  std::string key(trim_unicode(read_setting(app, "sttApiKey").value_or("")));
  auto request = make_request("POST", *server + "/audio/transcriptions", key, kTranscribeTimeout);
  request.form.push_back({"file", std::move(*bytes), "audio.wav", a.mime});
  request.form.push_back({"model", a.model, std::nullopt, std::nullopt});
  request.form.push_back({"response_format", "json", std::nullopt, std::nullopt});
  if (a.language) request.form.push_back({"language", *a.language, std::nullopt, std::nullopt});
  auto reply = send_capped(request, [&](const std::string& e) {
    return "Локальный STT-сервер недоступен (" + *server +
           "). Проверьте, что он запущен, и Base URL в «Настройки → Транскрипция». (" + e + ")";
  });
  if (!reply) return err(reply.error());
  // The user's own server gets its own wording here, not api_error, and its reply is quoted only
  // up to kDetailChars.
  if (!is_success(reply->status))
    return err("STT-сервер ответил ошибкой " + http::status_text(reply->status) + ": " +
               std::string(utf8_prefix(reply->body, kDetailChars)));
  auto json = parse_reply(reply->body, "STT server");
  if (!json) return err(json.error());
  return Json(reply_text(*json));
}

Result<Json> transcribe_provider(const Audio& a, fw::App& app) {
  auto key = api_key(app);
  if (!key) return err(key.error());
  auto base = base_url(app);
  if (!base) return err(base.error());
  Json body = Json::object();
  // The audio travels inside the JSON as a data URL, for example "data:audio/wav;base64,...", with
  // the Base64 exactly as the caller gave it.
  body["file"] = "data:" + a.mime + ";base64," + a.base64;
  if (a.language) body["language"] = *a.language;
  body["model"] = a.model;
  body["response_format"] = "json";
  auto request = make_request("POST", *base + "/audio/transcriptions", *key, kTranscribeTimeout);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_sorted(body);
  auto reply = send_capped(request, [&](const std::string& e) { return network_error(*base, e); });
  if (!reply) return err(reply.error());
  if (!is_success(reply->status)) return err(api_error(reply->status, reply->body));
  auto json = parse_reply(reply->body);
  if (!json) return err(json.error());
  return Json(reply_text(*json));
}

Result<Json> transcribe_audio(CommandCall& c) {
  Audio a;
  a.base64 = c.args.str("audioBase64");
  // The limit is applied to the encoded text, so an oversized clip is refused before a decoded
  // copy is allocated.
  if (a.base64.size() > kMaxAudioBase64) return err("аудиофрагмент больше допустимых 48 МБ");
  a.mime = setting_or(c.args.opt_str("mime"), "audio/wav");
  a.model = setting_or(c.args.opt_str("model"), "openai/whisper-1");
  std::string language(trim_unicode(c.args.opt_str("language").value_or("")));
  if (!language.empty()) a.language = language;

  // Trailing slashes go before the emptiness test, so a setting of just "/" counts as unset and
  // leads to the provider.
  std::string server(trim_unicode(read_setting(c.app, "sttBaseUrl").value_or("")));
  while (!server.empty() && server.back() == '/') server.pop_back();
  // A configured server takes all transcription: when it fails, its error is returned and the
  // provider is not tried instead.
  if (!server.empty()) return transcribe_own_server(server, a, c.app);
  return transcribe_provider(a, c.app);
}

}  // namespace

void register_ai_commands(Dispatcher& d) {
  register_chat_commands(d);
  // These handlers wait for the network, up to kInfoTimeout here and kTranscribeTimeout for
  // speech, hence the blocking pool.
  d.bind("ai_models", {[](CommandCall& c) { return provider_get(c.app, "/models"); }, {}, Runner::blocking_pool});
  d.bind("ai_balance", {[](CommandCall& c) { return provider_get(c.app, "/balance"); }, {}, Runner::blocking_pool});
  d.bind("transcribe_audio", {transcribe_audio, {}, Runner::blocking_pool});
}

}  // namespace vantorel::ai
