#pragma once
// The framework's facilities that pages call by "plugin:NAME|command".
#include <functional>
#include <set>
#include <string>

#include "framework/app.h"

namespace fw {

// Events and the calling window's own calls; every application has them.
Plugin event_plugin();
Plugin window_plugin();
Plugin app_plugin();

// Which paths a page may have revealed: the path to show, or the refusal text.
using PathScope = std::function<vantorel::Result<std::string>(App&, const std::string& path)>;

// Opens links whose scheme matches the context's opener scope; reveals the
// files that `reveal_scope` admits (every path when it is empty).
Plugin opener_plugin(PathScope reveal_scope = {});
Plugin dialog_plugin();
Plugin process_plugin();
// Key-value stores; pages may open only the files in `page_files`.
Plugin store_plugin(std::set<std::string> page_files);

// Glob match with '*' only, as the opener scope uses.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace fw
