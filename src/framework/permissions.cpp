/*
 * Checks the command against the known ones before looking at the window's grants, so an unknown
 * command is not_found for every window, and a label without grants is simply not_allowed.
 */
#include "framework/permissions.h"

namespace fw {

Access check_access(const AppContext& ctx, const std::string& label, const std::string& command) {
  if (!ctx.known_commands.count(command)) return Access::not_found;
  auto it = ctx.grants.find(label);
  if (it == ctx.grants.end() || !it->second.count(command)) return Access::not_allowed;
  return Access::allowed;
}

std::string not_allowed_text(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

}  // namespace fw
