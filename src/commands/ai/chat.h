#pragma once
// Chat completions: the request body, the server-sent-events reader of a
// streamed answer, and the reply as the pages get it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantorel {
class Dispatcher;
}

namespace vantorel::ai {

struct ChatOptions {
  std::string model;
  Json messages = Json::array();  // decoded ChatMessage values: objects {content, role}
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  bool json_mode = false;
  std::optional<Json> reasoning;  // never null
};

// Why `value` is no list of chat messages, in the JSON reader's words.
std::optional<std::string> chat_messages_error(const Json& value);
// The messages as sent: each an object with `content` and `role`.
Json normalise_messages(const Json& value);

Json chat_body(const ChatOptions& options, bool stream);

// A string gives itself, an array the joined `text` members of its parts,
// anything else the empty string.
std::string content_text(const Json& content);

// {text, finish_reason, usage} from a whole (not streamed) reply.
Json completion_payload(const Json& reply);

// The reader of one streamed answer.
class StreamReply {
 public:
  // The deltas of the complete lines in `bytes`, in order.
  Result<std::vector<std::string>> feed(std::string_view bytes);
  Result<std::optional<std::string>> parse_line(std::string_view line);
  // Reads what is left after the body ended; fails unless a finish reason came.
  Result<std::optional<std::string>> finish();
  Json payload() const;
  bool done() const { return done_; }

 private:
  std::string pending_;
  std::string text_;
  std::string finish_reason_;
  Json usage_ = nullptr;
  bool done_ = false;
};

void register_chat_commands(Dispatcher& d);

}  // namespace vantorel::ai
