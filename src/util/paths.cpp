/*
 * Finds the user's folders from environment variables, with HOME as the fallback, and reads
 * user-dirs.dirs for the named ones. Nothing is created or checked for existence here.
 */
#include "util/paths.h"

#include <cstdlib>
#include <fstream>

namespace vantorel {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  return std::nullopt;
}

namespace {
std::optional<fs::path> xdg(const char* var, const char* home_rel) {
  const char* v = std::getenv(var);
  // A relative value counts as unset, so the folder then comes from HOME.
  if (v && *v == '/') return fs::path(v);
  auto h = home_dir();
  if (!h) return std::nullopt;
  return *h / home_rel;
}
}  // namespace

std::optional<AppPaths> resolve_app_paths(const std::string& identifier) {
  auto data = xdg("XDG_DATA_HOME", ".local/share");
  auto state = xdg("XDG_STATE_HOME", ".local/state");
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (!data || !state || !config) return std::nullopt;
  return AppPaths{*data / identifier, *state / identifier / "logs", *config / identifier};
}

std::optional<fs::path> user_dir(const std::string& xdg_name, const std::string& fallback) {
  auto home = home_dir();
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_" + xdg_name + "_DIR=";
    while (std::getline(in, line)) {
      // The key ends in "=", so it matches one whole variable name at the start of a line; comment
      // lines fail the test.
      if (line.rfind(key, 0) != 0) continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.rfind("$HOME", 0) == 0) {
        if (!home) return std::nullopt;
        // Cuts the five characters of "$HOME": with HOME=/home/u, "$HOME/Videos" becomes
        // "/home/u/Videos".
        return fs::path(home->string() + v.substr(5));
      }
      // Other values are passed over, and a later line with the same key may still match.
      if (!v.empty() && v[0] == '/') return fs::path(v);
    }
  }
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace vantorel
