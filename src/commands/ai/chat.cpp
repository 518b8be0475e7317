/*
 * Sends chat requests to the provider and brings its answers into one shape, {text, finish_reason,
 * usage}. Both commands check the key and the base URL first, then build the body through
 * options_from and chat_body. ai_complete reads the answer whole, while ai_stream passes the
 * arriving chunks to a StreamReply, sends the deltas to the caller's channel and returns the
 * joined text at the end. If the provider answers ai_stream with something other than an event
 * stream, that body takes the same path as in ai_complete. normalise_messages relies on the shape
 * that chat_messages_error checks.
 */
#include "commands/ai/chat.h"

#include "commands/ai/provider.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "util/utf8.h"

namespace vantorel::ai {

namespace {

// interrupted_error in provider.cpp names these 90 seconds in its text, so the two have to change
// together.
constexpr auto kChatTimeout = std::chrono::seconds(90);

// Accepts tab and 0x20 to 0x7E. The cast matters where char is signed: a byte from 0x80 up would
// be negative there and pass for a small number.
bool visible_ascii(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Returns nullopt for a good list. A message may be an object or a two-element array [role,
// content]; the role has to be a string, while the content may be any JSON value.
std::optional<std::string> chat_messages_error(const Json& value) {
  if (!value.is_array()) return invalid_type_reason(value, "a sequence");
  for (const auto& m : value) {
    if (m.is_object()) {
      // Presence is tested before the member is read, because operator[] on a const object
      // requires the key to exist.
      if (!m.contains("role")) return std::string("missing field `role`");
      if (!m["role"].is_string()) return invalid_type_reason(m["role"], "a string");
      if (!m.contains("content")) return std::string("missing field `content`");
    } else if (m.is_array()) {
      // For example, ["user"] gives "invalid length 1, expected struct ChatMessage with 2
      // elements".
      if (m.size() != 2)
        return "invalid length " + std::to_string(m.size()) + ", expected struct ChatMessage with 2 elements";
      if (!m[0].is_string()) return invalid_type_reason(m[0], "a string");
    } else {
      return invalid_type_reason(m, "struct ChatMessage");
    }
  }
  return std::nullopt;
}

// Expects a value that passed chat_messages_error, as nothing is checked again here. ["user", "x"]
// becomes {"content": "x", "role": "user"}, and other members of an object are dropped.
Json normalise_messages(const Json& value) {
  Json out = Json::array();
  for (const auto& m : value) {
    if (m.is_array()) out.push_back(Json{{"content", m[1]}, {"role", m[0]}});
    else out.push_back(Json{{"content", m["content"]}, {"role", m["role"]}});
  }
  return out;
}

Json chat_body(const ChatOptions& o, bool stream) {
  Json body = Json::object();
  body["max_tokens"] = o.max_tokens.value_or(2000);
  body["messages"] = o.messages;
  body["model"] = o.model;
  // A null `reasoning` is left out of the body instead of being sent as null.
  if (o.reasoning && !o.reasoning->is_null()) body["reasoning"] = *o.reasoning;
  // For models under "anthropic/" the JSON mode has no effect: the request goes out without
  // response_format and without an error.
  if (o.json_mode && !o.model.starts_with("anthropic/")) body["response_format"] = Json{{"type", "json_object"}};
  body["stream"] = stream;
  // Asks for token usage in the stream, which StreamReply keeps for the final payload.
  if (stream) body["stream_options"] = Json{{"include_usage", true}};
  // Some models refuse a temperature; the value goes out as the float widened to double.
  if (o.model != "anthropic/claude-sonnet-5" && !o.model.starts_with("openai/gpt-6"))
    body["temperature"] = static_cast<double>(o.temperature.value_or(0.4f));
  return body;
}

std::string content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  // Parts are joined without a separator, and parts without a string `text` are passed over: texts
  // "a" and "b" around an image part give "ab".
  std::string out;
  if (content.is_array())
    for (const auto& part : content)
      if (part.is_object() && part.contains("text") && part["text"].is_string()) out += part["text"].get<std::string>();
  return out;
}

namespace {

// Gives a shared null when `obj` is no object or lacks the key, so lookups can be chained through
// layers that may be absent. Otherwise the reference points into `obj`, which has to outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json null_value = nullptr;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// An empty `choices` list gives null, so an event that brings only usage passes through without a
// special case.
const Json& first_choice(const Json& reply) {
  static const Json null_value = nullptr;
  const Json& choices = member(reply, "choices");
  return choices.is_array() && !choices.empty() ? choices[0] : null_value;
}

Json reply_json(std::string text, std::string finish_reason, Json usage) {
  Json out = Json::object();
  out["text"] = std::move(text);
  out["finish_reason"] = std::move(finish_reason);
  out["usage"] = std::move(usage);
  return out;
}

}  // namespace

// Missing pieces do not fail: text and finish_reason become empty strings and usage becomes null.
Json completion_payload(const Json& reply) {
  const Json& choice = first_choice(reply);
  const Json& reason = member(choice, "finish_reason");
  return reply_json(content_text(member(member(choice, "message"), "content")),
                    reason.is_string() ? reason.get<std::string>() : "", member(reply, "usage"));
}

// Chunks may be cut anywhere, even inside a character or a JSON token. What follows the last line
// break waits in pending_ for the next call.
Result<std::vector<std::string>> StreamReply::feed(std::string_view bytes) {
  pending_.append(bytes);
  // Checked before lines are taken out, so it bounds the waiting rest together with the new chunk.
  if (pending_.size() > kBodyCap) return err("API response is larger than 8 MB");
  std::vector<std::string> deltas;
  // `start` moves over the finished lines and the buffer is cut once at the end, which avoids
  // shifting it for each line.
  size_t start = 0;
  for (;;) {
    size_t nl = pending_.find('\n', start);
    if (nl == std::string::npos) break;
    auto d = parse_line(std::string_view(pending_).substr(start, nl + 1 - start));
    start = nl + 1;
    if (!d) {
      pending_.erase(0, start);
      return err(d.error());
    }
    if (*d) deltas.push_back(std::move(**d));
  }
  pending_.erase(0, start);
  return deltas;
}

// An error ends the answer, an empty optional means there is nothing to show, and a value is the
// next piece of text. Usage, finish reason and the end marker are kept in the members along the
// way.
Result<std::optional<std::string>> StreamReply::parse_line(std::string_view raw) {
  if (done_) return std::optional<std::string>();
  // Decoding works on a whole line, so a character split between two chunks is already complete
  // here.
  std::string decoded = utf8_lossy(raw);
  std::string_view line = trim_unicode(decoded);
  // Blank lines, comments and other SSE fields end here. The trim has already removed the line
  // ending.
  if (!line.starts_with("data:")) return std::optional<std::string>();
  std::string_view data = trim_unicode(line.substr(5));
  if (data == "[DONE]") {
    done_ = true;
    return std::optional<std::string>();
  }
  auto event = parse_json(data);
  // Data that is not valid JSON is skipped and does not end the stream.
  if (!event) return std::optional<std::string>();
  // The provider can report an error inside a stream that began with a success status.
  const Json& error = member(*event, "error");
  if (!error.is_null()) {
    const Json& message = member(error, "message");
    return err("Zenro прервала ответ: " + (message.is_string() ? message.get<std::string>() : dump(error)));
  }
  const Json& usage = member(*event, "usage");
  // The latest usage that is not null wins, so a later event with a null does not wipe it.
  if (!usage.is_null()) usage_ = usage;
  const Json& choice = first_choice(*event);
  const Json& reason = member(choice, "finish_reason");
  if (reason.is_string()) finish_reason_ = reason.get<std::string>();
  std::string delta = content_text(member(member(choice, "delta"), "content"));
  if (delta.empty()) return std::optional<std::string>();
  // A second limit, on the joined text: the one in feed() covers only what is still in the buffer.
  if (text_.size() + delta.size() > kBodyCap) return err("API response is larger than 8 MB");
  text_ += delta;
  return std::optional<std::string>(std::move(delta));
}

// The body may end without a line break, so the rest is read as one last line. It can yield a
// delta, which the caller still has to send.
Result<std::optional<std::string>> StreamReply::finish() {
  std::string last = std::move(pending_);
  pending_.clear();
  auto d = parse_line(last);
  if (!d) return d;
  // Without a finish reason the answer counts as cut off, even when text or the end marker has
  // arrived.
  if (finish_reason_.empty()) return err(interrupted_error(std::nullopt));
  return d;
}

Json StreamReply::payload() const { return reply_json(text_, finish_reason_, usage_); }

namespace {

ChatOptions options_from(const CommandCall& c) {
  ChatOptions o;
  o.model = c.args.str("model");
  o.messages = normalise_messages(c.args.json("messages"));
  if (auto t = c.args.opt_number("temperature")) o.temperature = static_cast<float>(*t);
  if (auto m = c.args.opt_u64("maxTokens")) o.max_tokens = static_cast<std::uint32_t>(*m);
  o.json_mode = c.args.opt_bool("jsonMode").value_or(false);
  if (c.args.has("reasoning")) o.reasoning = c.args.json("reasoning");
  return o;
}

// The whole reply of a chat request, read after a head that is not a stream.
Result<Json> whole_chat_reply(int status, std::string_view body) {
  // The encoding is checked before the status, so an error page that is not UTF-8 is reported for
  // its encoding.
  if (auto bad = utf8_error(body)) return err("API returned non-UTF-8 text: " + *bad);
  if (!is_success(status)) return err(api_error(status, body));
  auto json = parse_reply(body);
  if (!json) return err(json.error());
  return completion_payload(*json);
}

// Returns the full reply and also sends its text in pieces through onDelta while it arrives. A
// handler that returns false stops the transfer and leaves the reason in the locals below.
Result<Json> ai_stream(CommandCall& c) {
  auto key = api_key(c.app);
  if (!key) return err(key.error());
  auto base = base_url(c.app);
  if (!base) return err(base.error());
  const fw::Channel& on_delta = c.args.channel("onDelta");
  auto request = make_request("POST", *base + "/chat/completions", *key, kChatTimeout);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_sorted(chat_body(options_from(c), true));

  StreamReply reply;
  bool streaming = false, too_large = false;
  std::optional<std::string> failed;
  std::string whole;
  int status = 0;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    auto type = head.header("content-type");
    // A substring match, so "text/event-stream; charset=utf-8" is accepted as well.
    streaming = is_success(head.status) && type && visible_ascii(*type) &&
                type->find("text/event-stream") != std::string::npos;
    if (!streaming) {
      // A declared length over the cap is refused before the body is read; on_data counts the
      // bytes as well, since the length may be missing.
      auto len = head.content_length();
      if (len && *len > kBodyCap) {
        too_large = true;
        return false;
      }
    }
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) {
    if (!streaming) {
      if (whole.size() + chunk.size() > kBodyCap) {
        too_large = true;
        return false;
      }
      whole.append(chunk);
      return true;
    }
    auto deltas = reply.feed(chunk);
    if (!deltas) {
      failed = deltas.error();
      return false;
    }
    for (const auto& d : *deltas) on_delta.send(Json(d));
    // After the end marker nothing more of the body is read.
    return !reply.done();
  };
  http::Outcome out = http::perform(request, handlers);
  // The handlers' own verdicts come before out.failure, so a transfer they stopped is reported
  // with its real reason.
  if (failed) return err(*failed);
  if (too_large) return err("API response is larger than 8 MB");
  if (out.failure) {
    // Without a head no answer began, so the kind of failure picks the message.
    if (!out.head) {
      if (out.failure->kind == http::FailureKind::init) return err("HTTP client init failed: " + out.failure->message);
      if (out.failure->kind == http::FailureKind::request) return err(out.failure->message);
      return err(network_error(*base, out.failure->message));
    }
    if (streaming) return err(interrupted_error(out.failure));
    return err("reading response failed: " + out.failure->message);
  }
  if (streaming) {
    auto last = reply.finish();
    if (!last) return err(last.error());
    if (*last) on_delta.send(Json(**last));
    return reply.payload();
  }
  auto payload = whole_chat_reply(status, whole);
  if (!payload) return payload;
  // A whole reply goes out as one delta, so the caller's channel receives the text whichever way
  // the provider answered.
  const std::string& text = (*payload)["text"].get_ref<const std::string&>();
  if (!text.empty()) on_delta.send(Json(text));
  return payload;
}

Result<Json> ai_complete(CommandCall& c) {
  auto key = api_key(c.app);
  if (!key) return err(key.error());
  auto base = base_url(c.app);
  if (!base) return err(base.error());
  auto request = make_request("POST", *base + "/chat/completions", *key, kChatTimeout);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_sorted(chat_body(options_from(c), false));
  // The callback words the failures that send_capped has no message of its own for.
  auto reply = send_capped(request, [&](const std::string& e) { return network_error(*base, e); });
  if (!reply) return err(reply.error());
  return whole_chat_reply(reply->status, reply->body);
}

}  // namespace

void register_chat_commands(Dispatcher& d) {
  std::map<std::string, ArgValidator> validators{{"messages", chat_messages_error}};
  // Both commands wait on the network for up to 90 s, hence the blocking pool.
  d.bind("ai_stream", {ai_stream, validators, Runner::blocking_pool});
  d.bind("ai_complete", {ai_complete, validators, Runner::blocking_pool});
}

}  // namespace vantorel::ai
