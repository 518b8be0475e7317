#pragma once
// The application's folders, from the XDG base-directory variables, so a test
// can point the whole program at a scratch folder by setting them.
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

struct AppPaths {
  std::filesystem::path data_dir;  // $XDG_DATA_HOME/<identifier>
  std::filesystem::path log_dir;   // $XDG_STATE_HOME/<identifier>/logs
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/<identifier>
};

// nullopt when neither the XDG variables nor HOME say where the user's folders are.
std::optional<AppPaths> resolve_app_paths(const std::string& identifier);

// XDG user folders ("VIDEOS", "DOCUMENTS"): from user-dirs.dirs, else HOME/<fallback>.
std::optional<std::filesystem::path> user_dir(const std::string& xdg_name, const std::string& fallback);

std::optional<std::filesystem::path> home_dir();

}  // namespace vantorel
