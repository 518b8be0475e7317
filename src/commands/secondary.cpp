/*
 * Serves the notes and the appearance settings of secondary windows from two JSON stores,
 * notes.json and settings.json. Notes pass from JSON through read_notes into typed records, then
 * through validate_notes, and go out again through notes_to_json, both when loading and when
 * saving. Notes that break a rule are refused as a whole, while a bad stored setting is replaced
 * by its default. Both writing commands go through set_and_save, which undoes the change in memory
 * when the file cannot be written.
 */
#include "commands/secondary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "framework/app.h"
#include "lib/dispatcher.h"

namespace vantorel {

namespace {

// Used both when settings are read and when one is updated, so a background accepted for saving is
// also accepted on reading.
const std::vector<std::string> kBackgrounds = {"theme", "white", "black", "yellow", "green", "lilac", "pink", "blue"};

// Reader messages in the wording of the framework's own decoder.
std::string expected_msg(const Json& v, const std::string& expected) { return invalid_type_reason(v, expected); }

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return err(expected_msg(v, "a string"));
  return v.get<std::string>();
}

// Accepts whole numbers from 0 up, whether the JSON value holds them as signed or unsigned. A
// negative one gets a message of its own, so -5 is reported as an invalid value and not as a wrong
// type; a fraction such as 1.5 is a wrong type.
Result<std::uint64_t> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return err("invalid value: integer `" + v.dump() + "`, expected u64");
    return static_cast<std::uint64_t>(n);
  }
  return err(expected_msg(v, "u64"));
}

// A record given as an object (members optional, unknown ones ignored) or as
// an array of its members in order (trailing ones may be left out).
template <class Fields>
std::optional<std::string> read_record(const Json& v, const char* name, const std::vector<std::string>& members,
                                       Fields&& set) {
  if (v.is_object()) {
    // The loop follows the member list and not the keys of the object, so set only ever sees
    // listed names, and with several bad members the first in the list is the one reported.
    for (const auto& m : members)
      if (auto it = v.find(m); it != v.end())
        if (auto e = set(m, *it)) return e;
    return std::nullopt;
  }
  if (v.is_array()) {
    // This check also keeps members[i] in range below. With three members, an array of two sets
    // the first two and leaves the third at its default, while an array of four is refused.
    if (v.size() > members.size())
      return "invalid length " + std::to_string(v.size()) + ", expected struct " + name + " with " +
             std::to_string(members.size()) + " elements";
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = set(members[i], v[i])) return e;
    return std::nullopt;
  }
  return expected_msg(v, std::string("struct ") + name);
}

Result<StoredNotePage> read_page(const Json& v) {
  StoredNotePage p;
  // The order of these names is part of the array form: ["a", "T"] gives id "a" and title "T". The
  // callback treats every name other than id and title as body, so a new member needs its own case
  // there.
  auto e = read_record(v, "StoredNotePage", {"id", "title", "body"},
                       [&](const std::string& m, const Json& x) -> std::optional<std::string> {
                         auto s = read_string(x);
                         if (!s) return s.error();
                         (m == "id" ? p.id : m == "title" ? p.title : p.body) = *s;
                         return std::nullopt;
                       });
  if (e) return err(*e);
  return p;
}

Result<StoredNote> read_note(const Json& v) {
  StoredNote n;
  // Pages and updatedAt return early because they are not strings; what is left is id or title. A
  // bad page ends the reading of the whole note with that page's message.
  auto e = read_record(v, "StoredNote", {"id", "title", "pages", "updatedAt"},
                       [&](const std::string& m, const Json& x) -> std::optional<std::string> {
                         if (m == "pages") {
                           if (!x.is_array()) return expected_msg(x, "a sequence");
                           for (const auto& item : x) {
                             auto p = read_page(item);
                             if (!p) return p.error();
                             n.pages.push_back(std::move(*p));
                           }
                           return std::nullopt;
                         }
                         if (m == "updatedAt") {
                           auto u = read_u64(x);
                           if (!u) return u.error();
                           n.updated_at = *u;
                           return std::nullopt;
                         }
                         auto s = read_string(x);
                         if (!s) return s.error();
                         (m == "id" ? n.id : n.title) = *s;
                         return std::nullopt;
                       });
  if (e) return err(*e);
  return n;
}

bool bad_id(const std::string& id) { return id.empty() || char_count(id) > kMaxIdChars; }

void add_bytes(std::uint64_t& total, std::size_t n) {
  // Compares with the room left instead of adding first, so the sum cannot wrap around to a small
  // number. Once at the maximum it stays there, and a later size check still fails.
  total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + n;
}

// Returns null and fills error when the store's file did not load, so callers neither show nor
// save over the content of a store in that state.
std::shared_ptr<fw::StoreFile> open_store(fw::App& app, const char* name, std::string& error) {
  auto store = app.stores().open(name);
  if (!store->loaded_ok()) {
    error = store->load_error();
    return nullptr;
  }
  return store;
}

// Sets `key` and saves; on a failed save the in-memory copy goes back to what
// it was, so the store keeps matching the file.
VoidResult set_and_save(fw::StoreFile& store, const std::string& key, Json value) {
  // Has to be read before the set, as it is the only record of the old value.
  auto before = store.get(key);
  if (auto set = store.set(key, std::move(value)); !set) return set;
  auto saved = store.save();
  if (!saved) {
    // A key that did not exist before is removed rather than set to null, so a later read finds it
    // absent again. The results of the undo are dropped because the caller needs the error of the
    // save.
    if (before) (void)store.set(key, *before);
    else (void)store.remove(key);
  }
  return saved;
}

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx: "да" is
// four bytes, two of them continuations, and counts as 2.
std::size_t char_count(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Reads all or nothing: the first bad note ends the reading with its error, and the notes before
// it are dropped.
Result<std::vector<StoredNote>> read_notes(const Json& value) {
  if (!value.is_array()) return err(expected_msg(value, "a sequence"));
  std::vector<StoredNote> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto n = read_note(item);
    if (!n) return err(n.error());
    out.push_back(std::move(*n));
  }
  return out;
}

// Writes each record as an object with all its members, so notes that arrived as arrays or with
// members left out are stored and returned in one full form.
Json notes_to_json(const std::vector<StoredNote>& notes) {
  Json out = Json::array();
  for (const auto& n : notes) {
    Json pages = Json::array();
    for (const auto& p : n.pages) pages.push_back(Json{{"id", p.id}, {"title", p.title}, {"body", p.body}});
    out.push_back(Json{{"id", n.id}, {"title", n.title}, {"pages", std::move(pages)}, {"updatedAt", n.updated_at}});
  }
  return out;
}

// Returns the text of the first broken rule, or nothing when the notes are acceptable. Both modes
// share the limits; a note without pages is refused on save but accepted on load, so stored notes
// of that kind can still be opened.
std::optional<std::string> validate_notes(const std::vector<StoredNote>& notes, NotesCheck mode) {
  if (notes.size() > kMaxNotes) return "можно сохранить не больше " + std::to_string(kMaxNotes) + " заметок";
  const std::string too_big = "заметки занимают больше 16 МБ";
  // A running sum of the raw text bytes, which lets oversized notes fail before the whole list is
  // turned into JSON.
  std::uint64_t total = 0;
  std::set<std::string> note_ids;
  for (const auto& n : notes) {
    if (bad_id(n.id)) return "у заметки некорректный id";
    add_bytes(total, n.id.size());
    add_bytes(total, n.title.size());
    if (!note_ids.insert(n.id).second) return "id заметок должны быть уникальными";
    if (char_count(n.title) > kMaxTitleChars) return "название заметки слишком длинное";
    if (n.pages.size() > kMaxPages) return "в заметке не может быть больше " + std::to_string(kMaxPages) + " страниц";
    if (mode == NotesCheck::save && n.pages.empty()) return "в заметке должна быть хотя бы одна страница";
    // Made anew for each note, so page ids have to be unique within a note but may repeat in
    // another one.
    std::set<std::string> page_ids;
    for (const auto& p : n.pages) {
      add_bytes(total, p.id.size());
      add_bytes(total, p.title.size());
      add_bytes(total, p.body.size());
      // Tested before the character counts, so a body that goes over the limit is not scanned.
      if (total > kMaxNotesBytes) return too_big;
      if (bad_id(p.id)) return "у страницы некорректный id";
      if (!page_ids.insert(p.id).second) return "id страниц одной заметки должны быть уникальными";
      if (char_count(p.title) > kMaxTitleChars) return "название страницы слишком длинное";
      if (char_count(p.body) > kMaxBodyChars) return "текст страницы слишком длинный";
    }
  }
  // The raw sum leaves out member names, quotes and escapes; a line break is one byte in the text
  // but two in JSON. The serialized size therefore decides, and it also covers notes without
  // pages, which never reach the check in the loop.
  if (dump(notes_to_json(notes)).size() > kMaxNotesBytes) return too_big;
  return std::nullopt;
}

double read_number_setting(const std::optional<Json>& value, double fallback, double min, double max) {
  double v = fallback;
  if (value && value->is_number()) {
    double d = value->get<double>();
    // A NaN would pass through clamp unchanged, so values that are not finite give way to the
    // fallback.
    if (std::isfinite(d)) v = d;
  }
  // Limits the value instead of refusing it: between 0.4 and 1.0 a stored 0.1 reads as 0.4. The
  // string "0.8" is not a number and gives the fallback.
  return std::clamp(v, min, max);
}

std::string read_text_setting(const std::optional<Json>& value, const std::string& fallback, std::size_t max_chars) {
  if (value && value->is_string()) {
    auto s = value->get<std::string>();
    // A text that is too long is replaced by the fallback as a whole, not shortened, since a cut
    // id or color name would mean something else.
    if (char_count(s) <= max_chars) return s;
  }
  return fallback;
}

namespace {

// Accepts a hash sign and exactly six hex digits, in either case; the short form "#fff" is
// refused.
bool is_accent(const std::string& s) {
  return s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool one_of(const std::string& s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Does not report bad values: a setting that is missing, of the wrong type or outside its list
// comes back as its default, so the window gets a full set of usable values.
Json secondary_settings(const fw::StoreFile& s) {
  std::string theme = read_text_setting(s.get("theme"), "system", 16);
  if (!one_of(theme, {"system", "light", "dark"})) theme = "system";
  std::string accent = read_text_setting(s.get("accentColor"), "#14b8a6", 7);
  if (!is_accent(accent)) accent = "#14b8a6";
  std::string background = read_text_setting(s.get("notesBackground"), "theme", 16);
  if (!one_of(background, kBackgrounds)) background = "theme";
  // Protection is off only when a boolean false is stored. A missing key, null or the string
  // "false" leaves it on.
  auto protection = s.get("contentProtection");
  return Json{{"theme", theme},
              {"accentColor", accent},
              {"overlayOpacity", read_number_setting(s.get("overlayOpacity"), 0.6, 0.4, 1.0)},
              {"notesOpacity", read_number_setting(s.get("notesOpacity"), 1.0, 0.4, 1.0)},
              {"notesFontSize", read_number_setting(s.get("notesFontSize"), 14, 12, 22)},
              {"notesBackground", background},
              {"pinnedNoteId", read_text_setting(s.get("pinnedNoteId"), "", 128)},
              {"contentProtection", !(protection && protection->is_boolean() && !protection->get<bool>())},
              // The notes window is see-through wherever a compositor runs.
              {"opaqueWindow", false}};
}

}  // namespace

void register_secondary_commands(Dispatcher& d) {
  // A store without the key gives an empty list, not an error. Stored notes are checked again on
  // every load, because the file may hold something the save command did not write.
  d.bind("notes_load", {[](CommandCall& c) -> Result<Json> {
           std::string error;
           auto store = open_store(c.app, "notes.json", error);
           if (!store) return err(error);
           auto v = store->get("notes");
           if (!v) return Json::array();
           auto notes = read_notes(*v);
           if (!notes) return err("не удалось прочитать заметки: " + notes.error());
           if (auto violation = validate_notes(*notes, NotesCheck::load)) return err(*violation);
           return notes_to_json(*notes);
         }});
  // The notes are read and checked before the store is opened, so refused notes leave it
  // untouched. What is saved is the form rebuilt from the typed records, without unknown members.
  d.bind("notes_save", {[](CommandCall& c) -> Result<Json> {
                          auto notes = read_notes(c.args.json("notes"));
                          if (!notes) return err(notes.error());
                          if (auto violation = validate_notes(*notes, NotesCheck::save)) return err(*violation);
                          std::string error;
                          auto store = open_store(c.app, "notes.json", error);
                          if (!store) return err(error);
                          if (auto r = set_and_save(*store, "notes", notes_to_json(*notes)); !r)
                            return err("не удалось сохранить заметки: " + r.error());
                          return Json(nullptr);
                        },
                        {{"notes", [](const Json& v) -> std::optional<std::string> {
                            // The argument check uses the same reader as the command body, so both
                            // accept the same shapes and word their errors alike.
                            auto r = read_notes(v);
                            if (!r) return r.error();
                            return std::nullopt;
                          }}}});
  d.bind("secondary_window_settings", {[](CommandCall& c) -> Result<Json> {
           std::string error;
           auto store = open_store(c.app, "settings.json", error);
           if (!store) return err(error);
           return secondary_settings(*store);
         }});
  // Changes one of three note settings and refuses any other key, so a pinned window cannot alter
  // the theme or the content protection through this command.
  d.bind("secondary_update_setting", {[](CommandCall& c) -> Result<Json> {
           std::string key = c.args.str("key");
           // A missing value is treated as null, which resets a number to its default and is
           // refused for the background.
           const Json& value = c.args.has("value") ? c.args.json("value") : Json(nullptr);
           Json stored;
           if (key == "notesOpacity") {
             // The default and the range here and for the font size repeat those in
             // secondary_settings and have to change with them. A font size of 30 is stored as 22.
             stored = read_number_setting(value, 1.0, 0.4, 1.0);
           } else if (key == "notesFontSize") {
             stored = read_number_setting(value, 14, 12, 22);
           } else if (key == "notesBackground") {
             // Unlike the numbers, an unknown background is an error and is not replaced by a
             // default, so the stored one stays.
             if (!value.is_string() || !one_of(value.get<std::string>(), kBackgrounds)) return err("неизвестный фон заметок");
             stored = value;
           } else {
             return err("это поле нельзя менять из закреплённого окна");
           }
           std::string error;
           auto store = open_store(c.app, "settings.json", error);
           if (!store) return err(error);
           if (auto r = set_and_save(*store, key, std::move(stored)); !r)
             return err("не удалось сохранить оформление заметок: " + r.error());
           return Json(nullptr);
         }});
}

}  // namespace vantorel
