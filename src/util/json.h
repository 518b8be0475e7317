#pragma once
// JSON forms used across the program.
// `Json` keeps the insertion order of object keys: fixed records are written in
// the field order they are built in. Generic values that are stored or sent
// are written with their keys in ascending byte order (`dump_sorted`).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

using Json = nlohmann::ordered_json;

// Compact text with keys in ascending byte order at every level.
std::string dump_sorted(const Json& value);
// Two-space pretty form with keys in ascending byte order, no trailing newline.
std::string dump_sorted_pretty(const Json& value);
// Compact text in insertion order; invalid UTF-8 is replaced, never thrown.
std::string dump(const Json& value);
// Two-space pretty form in insertion order, no trailing newline.
std::string dump_pretty(const Json& value);

// Parses text; nullopt when it is not one JSON value.
std::optional<Json> parse_json(std::string_view text);

// Name of a JSON type as a decoder's message shows it ("a string", "a boolean", ...).
std::string json_kind(const Json& value);

}  // namespace vantorel
