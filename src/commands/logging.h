#pragma once
// The application log: one writer, one rotated predecessor.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

inline constexpr std::uintmax_t kLogRotateBytes = 2'097'152;
inline constexpr std::size_t kUiLogChars = 500;

// Appends one line to the log in `dir`; never reports a failure.
void log_line_in(const std::filesystem::path& dir, std::string_view message);
// The same, in the application's log folder.
void log_line(const fw::App& app, std::string_view message);
// The log folder (created) joined with the file name; nullopt when it cannot be had.
std::optional<std::filesystem::path> log_path(const fw::App& app);
void log_start(const fw::App& app);

// "YYYY-MM-DD HH:MM:SSZ" for whole seconds since the epoch (negative reads as 0).
std::string log_timestamp(std::int64_t unix_seconds);
// A page's line: at most 500 characters, control characters escaped so a
// page cannot forge lines of its own.
std::string ui_log_message(std::string_view message);

void register_logging_commands(Dispatcher& d);

}  // namespace vantorel
