#pragma once
// The generated application context: identity, windows, security policy,
// permissions, updater settings and the embedded pages. Built once at start-up.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool focusable = true;
  // Not part of the configured windows: set for windows that show remote
  // pages (no page object, no app scheme) with their own cookie jar.
  bool remote = false;
};

struct EmbeddedAsset {
  const char* path;            // absolute, e.g. "/index.html"
  const unsigned char* data;   // Brotli-compressed bytes
  std::size_t size;            // compressed size
  std::size_t original_size;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // directive -> sources; written in this order in the served header.
  std::vector<std::pair<std::string, std::string>> csp;
  std::vector<std::string> script_hashes;
  // window label -> granted command names ("session_save", "plugin:store|get", ...).
  std::map<std::string, std::set<std::string>> grants;
  // Every command name any manifest knows: a name outside it "exists nowhere".
  std::set<std::string> known_commands;
  std::vector<std::string> opener_scope;  // glob patterns, e.g. "https://*"
  UpdaterConfig updater;
  std::vector<EmbeddedAsset> assets;
};

}  // namespace fw
