/*
 * Checks the limits on saved notes, the reader that turns JSON into notes, the commands that save
 * and load them, and the rules for the secondary window's settings. The limit and reader tests
 * call validate_notes and read_notes directly. The others send commands to a HeadlessApp and
 * compare the replies, and where something is stored, the files in its data folder. Steps inside
 * those tests share one app, so what an earlier step stored is still there for the later ones.
 */
#include "commands/secondary.h"

#include <gtest/gtest.h>

#include "../support/app_fixture.h"

namespace vantorel {
namespace {

using vt_test::HeadlessApp;

// Builds a note that passes validation as it stands, so that a case has to spoil only the one
// thing it is about.
StoredNote note(const std::string& id, int pages = 1) {
  StoredNote n{id, "t", {}, 1};
  // Page ids restart at p0 for each note. They are unique within a note but repeat between notes,
  // which the case with the same page id in two notes relies on.
  for (int i = 0; i < pages; ++i) n.pages.push_back({"p" + std::to_string(i), "", ""});
  return n;
}

// Each of these letters takes two bytes in UTF-8, so cyrillic(128) is 256 bytes long. That tells a
// limit counted in letters from one counted in bytes.
std::string cyrillic(std::size_t letters) {
  std::string s;
  for (std::size_t i = 0; i < letters; ++i) s += "ж";
  return s;
}

// The notes come from a function, so each large list is built only when its case runs and is freed
// before the next one. A message of nullopt means that the notes must be accepted.
struct LimitCase {
  const char* name;
  std::function<std::vector<StoredNote>()> notes;
  NotesCheck mode;
  std::optional<std::string> message;
};

TEST(NotesLimits, CheckedInTheirOrderWithTheirMessages) {
  const std::vector<LimitCase> cases = {
      {"500 notes", [] { std::vector<StoredNote> v; for (int i = 0; i < 500; ++i) v.push_back(note("n" + std::to_string(i))); return v; },
       NotesCheck::save, std::nullopt},
      {"501 notes", [] { std::vector<StoredNote> v; for (int i = 0; i < 501; ++i) v.push_back(note("n" + std::to_string(i))); return v; },
       NotesCheck::save, "можно сохранить не больше 500 заметок"},
      {"200 pages", [] { return std::vector{note("a", 200)}; }, NotesCheck::save, std::nullopt},
      {"201 pages", [] { return std::vector{note("a", 201)}; }, NotesCheck::save, "в заметке не может быть больше 200 страниц"},
      {"no pages, saving", [] { return std::vector{note("a", 0)}; }, NotesCheck::save, "в заметке должна быть хотя бы одна страница"},
      {"no pages, loading", [] { return std::vector{note("a", 0)}; }, NotesCheck::load, std::nullopt},
      {"empty note id", [] { return std::vector{note("")}; }, NotesCheck::save, "у заметки некорректный id"},
      {"128-letter Cyrillic id", [] { return std::vector{note(cyrillic(128))}; }, NotesCheck::save, std::nullopt},
      {"129-letter id", [] { return std::vector{note(std::string(129, 'a'))}; }, NotesCheck::save, "у заметки некорректный id"},
      {"note ids repeat", [] { return std::vector{note("a"), note("a")}; }, NotesCheck::save, "id заметок должны быть уникальными"},
      {"title of 513", [] { auto n = note("a"); n.title = cyrillic(513); return std::vector{n}; }, NotesCheck::save,
       "название заметки слишком длинное"},
      {"same page id in two notes", [] { return std::vector{note("a"), note("b")}; }, NotesCheck::save, std::nullopt},
      {"same page id in one note", [] { auto n = note("a", 2); n.pages[1].id = "p0"; return std::vector{n}; },
       NotesCheck::save, "id страниц одной заметки должны быть уникальными"},
      {"empty page id", [] { auto n = note("a"); n.pages[0].id = ""; return std::vector{n}; }, NotesCheck::load,
       "у страницы некорректный id"},
      {"page title of 513", [] { auto n = note("a"); n.pages[0].title = std::string(513, 'x'); return std::vector{n}; },
       NotesCheck::save, "название страницы слишком длинное"},
      {"body of 1,000,000 Cyrillic letters", [] { auto n = note("a"); n.pages[0].body = cyrillic(1'000'000); return std::vector{n}; },
       NotesCheck::save, std::nullopt},
      {"body of 1,000,001 ASCII letters", [] { auto n = note("a"); n.pages[0].body = std::string(1'000'001, 'x'); return std::vector{n}; },
       NotesCheck::save, "текст страницы слишком длинный"},
      {"over 16 MiB of text", [] {
         // Nine pages of 950,000 two-byte letters make 17,100,000 bytes, over the 16,777,216 of 16
         // MiB, while eight would make only 15,200,000. Each body stays below the page limit of
         // 1,000,000 letters, so the message about a long page cannot come first.
         auto n = note("a", 9);
         for (auto& p : n.pages) p.body = cyrillic(950'000);  // 1.9 MB each
         return std::vector{n};
       },
       NotesCheck::save, "заметки занимают больше 16 МБ"},
      {"the size check comes before a bad page id", [] {
         // The first nine pages already pass 16 MiB, and the empty id sits on the tenth. Both
         // rules are broken, and the message about size must win.
         auto n = note("a", 10);
         for (auto& p : n.pages) p.body = cyrillic(950'000);
         n.pages[9].id = "";
         return std::vector{n};
       },
       NotesCheck::save, "заметки занимают больше 16 МБ"},
      {"escaping pushes the written JSON over 16 MiB", [] {
         auto n = note("a", 17);
         for (auto& p : n.pages) p.body = std::string(500'000, '\x01');  // 6 bytes each once escaped
         return std::vector{n};
       },
       NotesCheck::save, "заметки занимают больше 16 МБ"},
  };
  // The whole optional is compared, so an accepted case fails on any message, and a refused one
  // fails on a different message as well as on none.
  for (const auto& c : cases) EXPECT_EQ(validate_notes(c.notes(), c.mode), c.message) << c.name;
}

TEST(NotesReader, AcceptsBothRecordFormsAndReportsBadValues) {
  // The first record is positional and stops after the title, so its pages and time take their
  // defaults. The second is an object without a title and with an unknown key x, neither of which
  // is an error, and its page is positional: id, title, body.
  auto two = read_notes(Json::parse(R"([["n1", "title"], {"id": "n2", "pages": [["p", "pt", "b"]], "updatedAt": 7, "x": 1}])"));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ((*two)[0].id, "n1");
  EXPECT_EQ((*two)[0].title, "title");
  EXPECT_TRUE((*two)[0].pages.empty());
  EXPECT_EQ((*two)[0].updated_at, 0u);
  EXPECT_EQ((*two)[1].pages[0].body, "b");
  EXPECT_EQ((*two)[1].updated_at, 7u);

  // The exact wording is fixed here. A positional record may be short but not longer than four
  // elements. For updatedAt, -1 is an invalid value, being an integer out of range, while 1.5 is
  // an invalid type.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {R"({"notes": 1})", "invalid type: map, expected a sequence"},
      {R"([["a", "t", [], 1, 2]])", "invalid length 5, expected struct StoredNote with 4 elements"},
      {R"([{"id": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"id": "a", "updatedAt": -1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"id": "a", "updatedAt": 1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"id": "a", "pages": [7]}])", "invalid type: integer `7`, expected struct StoredNotePage"},
  };
  for (const auto& [text, message] : bad) {
    auto r = read_notes(Json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(NotesStore, SavesLoadsAndRefusesWithoutTouchingTheFile) {
  HeadlessApp t;
  // Before anything is saved, loading answers an empty list, not null or an error.
  EXPECT_EQ(t.call("notes_load").value, Json::array());
  const Json notes = Json::parse(R"([{"id":"n","title":"Т","pages":[{"id":"p","title":"","body":"текст"}],"updatedAt":5}])");
  ASSERT_TRUE(t.call("notes_save", {{"notes", notes}}).ok);
  EXPECT_EQ(t.call("notes_load").value, notes);
  // The file's bytes are kept here so that the refusals below can be shown to leave it exactly as
  // it was.
  const std::string before = *read_file(t.data_dir() / "notes.json");

  // The two refusals happen at different stages. This record is well formed but has no page, so
  // the limits reject it; the next has a number for an id and fails while the command's arguments
  // are read, hence the longer message.
  auto refused = t.call("notes_save", {{"notes", Json::parse(R"([{"id":"m","pages":[]}])")}});
  EXPECT_EQ(refused.error(), "в заметке должна быть хотя бы одна страница");
  auto malformed = t.call("notes_save", {{"notes", Json::parse(R"([{"id":3}])")}});
  EXPECT_EQ(malformed.error(),
            "invalid args `notes` for command `notes_save`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(*read_file(t.data_dir() / "notes.json"), before);
  EXPECT_EQ(t.call("notes_load").value, notes);

  // A stored note without pages loads; a stored list that breaks a limit does not.
  auto store = t.app().stores().open("notes.json");
  // Writing to the store directly goes around the checks in notes_save, so notes_load meets data
  // that it would never have accepted for saving.
  store->set("notes", Json::parse(R"([["a", "t"]])"));
  // The short positional record comes back as a full object, with the missing fields filled in.
  EXPECT_EQ(t.call("notes_load").value, Json::parse(R"([{"id":"a","title":"t","pages":[],"updatedAt":0}])"));
  store->set("notes", Json::parse(R"([["a"], ["a"]])"));
  EXPECT_EQ(t.call("notes_load").error(), "id заметок должны быть уникальными");
  // The same kind of reading error now carries the prefix for stored notes, not the one for
  // command arguments.
  store->set("notes", Json::parse(R"([{"id": true}])"));
  EXPECT_EQ(t.call("notes_load").error(), "не удалось прочитать заметки: invalid type: boolean `true`, expected a string");
}

TEST(SecondarySettings, EachKeyFollowsItsRule) {
  struct Case {
    const char* name;
    Json settings;
    const char* member;
    Json expected;
  };
  // A number out of range is clamped to the nearest bound: 0.1 becomes 0.4 and 40 becomes 22. A
  // value of the wrong type or outside the allowed list falls back to the default, so the text
  // "0.9" gives 0.6 and is not parsed. Protection goes off only for a real false; "false" and 0
  // leave it on.
  const std::vector<Case> cases = {
      {"defaults", Json::object(), "accentColor", "#14b8a6"},
      {"upper-case accent kept", {{"accentColor", "#A1B2C3"}}, "accentColor", "#A1B2C3"},
      {"five hex digits", {{"accentColor", "#A1B2C"}}, "accentColor", "#14b8a6"},
      {"colour name", {{"accentColor", "teal"}}, "accentColor", "#14b8a6"},
      {"theme with a capital", {{"theme", "Dark"}}, "theme", "system"},
      {"theme dark", {{"theme", "dark"}}, "theme", "dark"},
      {"overlay opacity clamped", {{"overlayOpacity", 0.1}}, "overlayOpacity", 0.4},
      {"overlay opacity default", {{"overlayOpacity", "0.9"}}, "overlayOpacity", 0.6},
      {"font size integer clamped", {{"notesFontSize", 40}}, "notesFontSize", 22.0},
      {"background not listed", {{"notesBackground", "red"}}, "notesBackground", "theme"},
      {"background listed", {{"notesBackground", "lilac"}}, "notesBackground", "lilac"},
      {"pinned id of 129", {{"pinnedNoteId", std::string(129, 'a')}}, "pinnedNoteId", ""},
      {"protection as a string", {{"contentProtection", "false"}}, "contentProtection", true},
      {"protection as 0", {{"contentProtection", 0}}, "contentProtection", true},
      {"protection false", {{"contentProtection", false}}, "contentProtection", false},
  };
  HeadlessApp t;
  for (const auto& c : cases) {
    t.write_settings(c.settings);
    auto r = t.call("secondary_window_settings");
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error();
    EXPECT_EQ(r.value[c.member], c.expected) << c.name;
  }
  std::vector<std::string> members;
  // The reply is kept in a variable because items() only refers to it. The list expected below is
  // not alphabetical, so the order of the members is checked along with their names.
  const Json all = t.call("secondary_window_settings").value;
  for (auto& [k, v] : all.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"theme", "accentColor", "overlayOpacity", "notesOpacity", "notesFontSize",
                                               "notesBackground", "pinnedNoteId", "contentProtection", "opaqueWindow"}));
}

TEST(SecondarySettings, TheNotesWindowChangesOnlyItsOwnKeys) {
  struct Case {
    std::string key;
    Json value;
    std::optional<std::string> error;
    std::string stored;  // text of the stored value
  };
  // Numbers are corrected and stored, while an unknown background is refused outright. The order
  // matters: pink is stored before red is tried.
  const std::vector<Case> cases = {
      {"notesFontSize", 30, std::nullopt, "22.0"},
      {"notesFontSize", "big", std::nullopt, "14.0"},
      {"notesOpacity", 0.2, std::nullopt, "0.4"},
      {"notesBackground", "pink", std::nullopt, "\"pink\""},
      {"notesBackground", "red", "неизвестный фон заметок", ""},
      {"theme", "dark", "это поле нельзя менять из закреплённого окна", ""},
  };
  HeadlessApp t;
  for (const auto& c : cases) {
    auto r = t.call("secondary_update_setting", {{"key", c.key}, {"value", c.value}});
    // The settings file may not exist yet, in which case it counts as an empty object.
    auto on_disk = parse_json(read_file(t.data_dir() / "settings.json").ok() ? *read_file(t.data_dir() / "settings.json") : "{}");
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.key;
      // Only theme is looked for, as notesBackground is already in the file from the pink case.
      EXPECT_FALSE(on_disk && on_disk->contains(c.key) && c.key == "theme") << "nothing stored";
      continue;
    }
    ASSERT_TRUE(r.ok) << c.key << ": " << r.error();
    ASSERT_TRUE(on_disk);
    // Comparing the dumped text tells 22.0 from 22, which a comparison of JSON values would treat
    // as equal.
    EXPECT_EQ((*on_disk)[c.key].dump(), c.stored) << c.key;
  }
}

}  // namespace
}  // namespace vantorel
