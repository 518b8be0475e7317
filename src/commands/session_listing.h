#pragma once
// The list of stored sessions as the pages receive it: every session file's
// own JSON text, checked and put in order, spliced into one JSON array.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantorel {

// A stored file's text as the list takes it: the JSON value it holds (without
// a byte-order mark or surrounding white space) and the list's sort key, the
// top-level integer `startedAtMs` that fits 64 signed bits, else 0. Nothing
// when the text is not exactly one JSON value in UTF-8: such a file is skipped.
struct ListedText {
  std::string_view json;
  std::int64_t key = 0;
};
std::optional<ListedText> check_listed_text(std::string_view text);

// The records of every "*.json" file directly in `folder` (the extension in
// lower case), newest first by their key; equal keys keep the order the
// folder listing gave. Files are read and checked on several threads. The
// failure is the system's text for a folder that cannot be listed.
Result<std::string> session_list_text(const std::filesystem::path& folder);

}  // namespace vantorel
