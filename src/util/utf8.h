#pragma once
// UTF-8 checks and the few text operations that must count characters, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Why `text` is not valid UTF-8 ("invalid utf-8 sequence of 1 bytes from index 3"), or nullopt.
std::optional<std::string> utf8_error(std::string_view text);
// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first `count` characters of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);
// White space (Unicode White_Space) removed at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
// True when `text` holds a control character: C0 (NUL, CR, LF, tab, ...), DEL
// or C1 (U+0080 to U+009F). Such text cannot be a file name, a key or a token.
bool has_control_characters(std::string_view text);

}  // namespace vantorel
