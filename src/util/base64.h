#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict standard Base64 with padding; nullopt on any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantorel
