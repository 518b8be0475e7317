// notes.json as the notes window loads it: the JSON text, the reader of the
// note list and the limits checked on load. A list that reads must write out
// to JSON that reads to the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/secondary.h"
#include "util/json.h"

namespace {

bool same(const std::vector<vantorel::StoredNote>& a, const std::vector<vantorel::StoredNote>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].title != b[i].title || a[i].updated_at != b[i].updated_at ||
        a[i].pages.size() != b[i].pages.size())
      return false;
    for (std::size_t k = 0; k < a[i].pages.size(); ++k)
      if (a[i].pages[k].id != b[i].pages[k].id || a[i].pages[k].title != b[i].pages[k].title ||
          a[i].pages[k].body != b[i].pages[k].body)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = vantorel::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  // The store keeps the list under "notes"; a bare list is read as well.
  const vantorel::Json& value = json->is_object() && json->contains("notes") ? (*json)["notes"] : *json;
  auto notes = vantorel::read_notes(value);
  if (!notes) return 0;
  (void)vantorel::validate_notes(*notes, vantorel::NotesCheck::load);
  (void)vantorel::validate_notes(*notes, vantorel::NotesCheck::save);
  for (const auto& n : *notes) (void)vantorel::char_count(n.title);
  auto again = vantorel::read_notes(vantorel::parse_json(vantorel::dump(vantorel::notes_to_json(*notes))).value());
  if (!again || !same(*again, *notes)) std::abort();
  return 0;
}
