#pragma once
#include <string>

#include "framework/context.h"

namespace fw {

enum class Access { allowed, not_allowed, not_found };

// Decides whether the window `label` may call `command`.
Access check_access(const AppContext& ctx, const std::string& label, const std::string& command);

std::string not_allowed_text(const std::string& command);  // "Command X not allowed by ACL"
std::string not_found_text(const std::string& command);    // "Command X not found"

}  // namespace fw
