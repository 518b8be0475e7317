#pragma once
// The job-site window (label "hh"): the user's own signed-in session on the
// job site, kept loaded and usually hidden, and the page agent that acts on
// the site through that session.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "util/json.h"
#include "util/result.h"

namespace vantorel {
class Dispatcher;
}

namespace vantorel::hh {

inline constexpr const char* kLabel = "hh";

// The build settings: the job site's domain and its sign-in service's domain.
const std::string& site_host();
const std::string& id_host();

// The site domain itself or one of its subdomains (byte for byte).
bool is_hh_host(std::string_view host);
// The window's navigation filter: https only, to the site's or the sign-in service's hosts.
bool allow_navigation(const std::string& url);
// Whether `logout` removes a cookie with this domain attribute.
bool is_session_cookie_domain(std::string_view domain);

// The window's options at creation.
fw::WindowConfig window_config(bool show);
// The "hh" window, created on first use (main thread).
Result<fw::Window*> window(fw::App& app, bool show);

// The whole-call deadline of hh_call: `timeout_ms` clamped to 5..120 s, 45 s when missing.
std::chrono::milliseconds call_timeout(std::optional<std::uint64_t> timeout_ms);
bool is_operation(std::string_view op);
// The agent's text, ready to evaluate (the site domain filled in).
const std::string& agent_script();
// The scripts hh_call evaluates in the page.
std::string start_script(std::uint64_t id, const std::string& op, const Json& args);
std::string take_script(std::uint64_t id);

// Evaluates `script` in the agent's script world of the "hh" window and waits
// up to `limit` for its value (not on the main thread). Text that is no JSON gives null.
Result<Json> eval_value(fw::App& app, const std::string& script,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs one operation of the page agent; the result as hh_call answers it.
Result<Json> call(fw::App& app, const std::string& op, const Json& args, std::optional<std::uint64_t> timeout_ms);

void register_hh_commands(Dispatcher& d);

}  // namespace vantorel::hh
