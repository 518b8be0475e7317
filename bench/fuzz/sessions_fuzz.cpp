// Session files as the history reads them: the JSON record, its id, its
// start time and the recording it names, which is deleted with the session
// only when it lies in the recordings folder. A record must write out to a
// text that reads to the same record.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "commands/storage.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {

fs::path g_recordings;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "vantorel-fuzz-sessions.XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  g_recordings = root / "Recordings";
  fs::create_directories(g_recordings / "sub");
  fs::create_directories(root / "elsewhere");
  std::ofstream(g_recordings / "a.mp4") << "x";
  std::ofstream(root / "elsewhere" / "b.mp4") << "x";
  fs::create_directory_symlink(root / "elsewhere", g_recordings / "link");
  fs::current_path(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = vantorel::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto again = vantorel::parse_json(vantorel::session_file_text(*record));
  if (!again || vantorel::dump_sorted(*again) != vantorel::dump_sorted(*record)) std::abort();
  if (!record->is_object()) return 0;
  if (auto id = record->find("id"); id != record->end() && id->is_string())
    (void)vantorel::valid_session_id(id->get<std::string>());
  if (auto s = record->find("startedAtMs"); s != record->end() && s->is_number_integer() &&
                                            (!s->is_number_unsigned() || s->get<std::uint64_t>() <= INT64_MAX))
    (void)s->get<std::int64_t>();
  if (auto v = record->find("videoPath"); v != record->end() && v->is_string()) {
    auto checked = vantorel::check_recording_path(g_recordings, v->get<std::string>());
    // Whatever the text, an accepted recording sits in the recordings folder itself.
    if (checked && fs::canonical(fs::path(v->get<std::string>()).parent_path()) != fs::canonical(g_recordings))
      std::abort();
  }
  return 0;
}
