#pragma once
// The application's files: session records, exported reports, transcripts,
// recordings made by the web view, the disk-usage report, clearing the
// recording logs, and showing folders in the file manager.
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

// 1 to 80 bytes of ASCII letters, digits, '-' and '_'.
bool valid_session_id(const std::string& id);
Result<std::filesystem::path> session_file_path(fw::App& app, const std::string& id);
// The session file's exact text: pretty, keys in ascending byte order.
std::string session_file_text(const Json& record);

// Folders from the settings (created), or their defaults.
Result<std::filesystem::path> recordings_folder(fw::App& app);
Result<std::filesystem::path> transcripts_folder(fw::App& app);
// A folder named in the settings must be an ordinary folder of the user's:
// absolute, not hidden, not the home folder itself, not under the user's
// configuration folder (`config_home`) or a system folder.
std::optional<std::string> settings_folder_refusal(const std::filesystem::path& folder,
                                                   const std::filesystem::path& config_home);

// A video the session may refer to: MP4/WebM/M4A directly in `folder`.
VoidResult check_recording_path(const std::filesystem::path& folder, const std::string& video);
// Replaces the characters no file name may hold; "recording.webm" when nothing is left.
std::string sanitize(const std::string& name);

// The canonical form of `path` when it lies inside one of the application's
// own folders (sessions, reports, recordings, transcripts, models, logs); the
// pages may show nothing else in the file manager.
Result<std::filesystem::path> own_path(fw::App& app, const std::string& path);

// Folder size: links count their own size and are never followed.
std::uintmax_t folder_size(const std::filesystem::path& folder);

void register_storage_commands(Dispatcher& d);

}  // namespace vantorel
