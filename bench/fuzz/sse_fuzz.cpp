// The reader of the provider's streamed chat replies (server-sent events),
// fed in pieces cut where the input says, the way the network delivers them.
// The text it gathers is the deltas it answered, in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/ai/chat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the piece length.
  const std::size_t step = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantorel::ai::StreamReply reply;
  std::string gathered;
  for (std::size_t at = 0; at < body.size(); at += step) {
    auto deltas = reply.feed(body.substr(at, step));
    if (!deltas) return 0;
    for (const auto& d : *deltas) gathered += d;
  }
  // A reply that ends without a finish reason fails as a whole.
  auto last = reply.finish();
  if (!last) return 0;
  if (*last) gathered += **last;
  auto payload = reply.payload();
  if (!payload.is_object()) std::abort();
  for (const auto& [key, value] : payload.items())
    if (value.is_string() && key == "text" && value.get<std::string>() != gathered) std::abort();
  return 0;
}
