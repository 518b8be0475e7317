#pragma once
// The framework's facilities that pages call by "plugin:NAME|command".
#include <set>
#include <string>

#include "framework/app.h"

namespace fw {

// Events and the calling window's own calls; every application has them.
Plugin event_plugin();
Plugin window_plugin();
Plugin app_plugin();

// Opens links whose scheme matches the context's opener scope; reveals files.
Plugin opener_plugin();
Plugin dialog_plugin();
Plugin process_plugin();
// Key-value stores; pages may open only the files in `page_files`.
Plugin store_plugin(std::set<std::string> page_files);

// Glob match with '*' only, as the opener scope uses.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace fw
