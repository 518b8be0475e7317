#pragma once
// The account cabinet client: pairing by a short code, the account (which can
// deliver a provider key), the job-site planner's requests and session uploads.
#include <cstdint>
#include <variant>
#include <string>
#include <string_view>

#include "framework/window.h"
#include "util/http_client.h"
#include "util/json.h"

namespace fw {
class App;
}

namespace vantorel {
class Dispatcher;
}

namespace vantorel::kabinet {

inline constexpr std::uint64_t kReplyCap = 4'194'304;
inline constexpr std::size_t kUploadLimit = 3'900'000;

// The cabinet origin without trailing "/": VANTOREL_KABINET_URL when it is an
// https URL, or an http one on a loopback host, without user name or password;
// the built-in address otherwise.
std::string base_url();
std::string base_url_from(const char* override_value);

std::string app_version(const fw::App& app);
// COMPUTERNAME, else HOSTNAME, when set and not blank; else a fixed name.
std::string machine_name();
std::string server_message(const Json& body, const std::string& fallback);
std::string net_error(const http::Failure& failure);

struct CappedReply {
  int status = 0;
  Json body;  // null when the body was not one whole JSON document under the cap
};
// Sends `request`; the reply body is kept up to 4 MiB, a chunk passing the cap
// and everything after it dropped. A failure before any reply head is returned.
std::variant<CappedReply, http::Failure> send(const http::Request& request);

// The interview-start prompt: its page address (texts cut and percent-encoded)
// and its place in the monitor's bottom-right corner, in physical pixels.
std::string percent(std::string_view text);
std::string prompt_page(const std::string& title, const std::string& subtitle, const std::string& stage);
fw::PhysicalPosition prompt_position(int x, int y, unsigned width, unsigned height, double scale);
void register_prompt_commands(Dispatcher& d);

void register_kabinet_commands(Dispatcher& d);

}  // namespace vantorel::kabinet
