#pragma once
// Bug reports to the hosted backend: every local check first, then one table
// row and the screenshots filed under the report's id. Transport failures are
// retried twice, refusals are not.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {
class Dispatcher;
}

namespace vantorel::bugreport {

inline constexpr std::size_t kMaxAttachments = 5;
inline constexpr std::uint64_t kMaxFileBytes = 15'728'640;
inline constexpr std::size_t kReplyTextCap = 16'384;

// The backend's origin and anonymous key, from the installation's environment
// (VANTOREL_BACKEND_URL, VANTOREL_BACKEND_ANON_KEY); the origin must be https.
struct Backend {
  std::string base;
  std::string key;
};
Result<Backend> backend_from(const char* url, const char* key);
// The installation's backend, unless a test of the whole application has put
// its loopback fake in its place (nullopt undoes it).
Result<Backend> backend();
void override_backend_for_tests(std::optional<Backend> backend);

VoidResult ensure_char_limit(std::string_view label, std::string_view text, std::size_t limit);
bool has_image_signature(std::string_view bytes, std::string_view extension);
std::string hardware_summary();

struct Report {
  std::string message;
  std::string reporter;
  std::optional<std::string> diagnostics;
  std::vector<std::string> attachments;
};

struct Attachment {
  std::string stored_name;
  std::string bytes;
  std::string content_type;
};

// The local checks in order; the prepared screenshots on success.
Result<std::vector<Attachment>> check(const Report& report);

struct SendOptions {
  std::chrono::milliseconds first_wait{2000};  // doubled before the third attempt
  std::chrono::seconds timeout{120};
};

// Checks and sends; the report's id on success.
Result<std::string> send(fw::App& app, const Report& report, const Backend& backend, const SendOptions& options = {});

void register_bugreport_commands(Dispatcher& d);

}  // namespace vantorel::bugreport
