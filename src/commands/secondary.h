#pragma once
// The notes store (notes.json) and the notes window's appearance settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantorel {

class Dispatcher;

struct StoredNotePage {
  std::string id, title, body;
};

struct StoredNote {
  std::string id, title;
  std::vector<StoredNotePage> pages;
  std::uint64_t updated_at = 0;
};

inline constexpr std::size_t kMaxNotes = 500;
inline constexpr std::size_t kMaxPages = 200;
inline constexpr std::size_t kMaxIdChars = 128;
inline constexpr std::size_t kMaxTitleChars = 512;
inline constexpr std::size_t kMaxBodyChars = 1'000'000;
inline constexpr std::uint64_t kMaxNotesBytes = 16'777'216;

// Reads a list of notes in either record form (object, or array of members
// in order); the error text is the reader's.
Result<std::vector<StoredNote>> read_notes(const Json& value);
Json notes_to_json(const std::vector<StoredNote>& notes);

enum class NotesCheck { load, save };
// The first limit the list breaks, as the user's message.
std::optional<std::string> validate_notes(const std::vector<StoredNote>& notes, NotesCheck mode);

// Unicode scalar values in valid UTF-8 text.
std::size_t char_count(const std::string& utf8);

double read_number_setting(const std::optional<Json>& value, double fallback, double min, double max);
std::string read_text_setting(const std::optional<Json>& value, const std::string& fallback, std::size_t max_chars);

void register_secondary_commands(Dispatcher& d);

}  // namespace vantorel
