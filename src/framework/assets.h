#pragma once
// Serving the embedded pages: lookup order, decompression, content types and
// the security policy header with fresh nonces.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/context.h"

namespace fw {

inline constexpr std::string_view kScriptNoncePlaceholder = "__VANTOREL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VANTOREL_STYLE_NONCE__";

struct ServedAsset {
  std::string key;           // the table key that answered
  std::string content_type;  // with "; charset=utf-8" for text types
  std::string body;
  std::optional<std::string> csp;  // only for HTML
};

using NonceSource = std::function<std::uint64_t()>;

// Random 64-bit nonce from the system's entropy source.
std::uint64_t random_nonce();

// Percent-decodes `path` (query and fragment dropped), then tries the path,
// path + ".html", path + "/index.html" and "/index.html".
std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view path,
                                       const NonceSource& nonce = random_nonce);

std::string content_type_for(std::string_view key);

// Fills the nonce placeholders of an HTML page and returns the policy for it.
std::string apply_csp(const AppContext& ctx, std::string& html, const NonceSource& nonce);

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t size_hint);

}  // namespace fw
