#pragma once
// The LLM provider's commands: streamed and plain chat, models, balance and
// speech transcription.
#include "commands/ai/chat.h"

namespace vantorel {
class Dispatcher;
}

namespace vantorel::ai {

void register_ai_commands(Dispatcher& d);

}  // namespace vantorel::ai
