/*
 * Checks how a folder of session files becomes one JSON list, ordered by startedAtMs from largest
 * to smallest. check_listed_text decides whether a single text is listed, and finds its sort key
 * and the part to hand on. session_list_text does this for a whole folder, and the last test takes
 * the full path through the save and list commands. Full JSON parses serve as the reference for
 * the results.
 */
#include "commands/session_listing.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/app_fixture.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using vt_test::HeadlessApp;

// For a text that is not listed, the key and json fields are not looked at.
struct CheckCase {
  const char* name;
  std::string text;
  bool listed;
  std::int64_t key = 0;
  std::string json = {};  // the text handed on, when not the whole text
};

// The key counts only as an integer at the top level that fits 64 signed bits; otherwise it is 0
// and the file is still listed. So 9223372036854775807 is kept, and one more gives 0. When the key
// repeats, the last one decides even if it is unusable: 5 followed by "x" gives 0.
TEST(SessionListing, ChecksEachFileAsAParseWouldAndFindsItsSortKey) {
  const std::vector<CheckCase> cases = {
      {"plain record", R"({"id":"a","startedAtMs":1700000000000})", true, 1700000000000},
      {"negative key", R"({"startedAtMs":-5})", true, -5},
      {"no key", R"({"id":"a"})", true, 0},
      {"key as text", R"({"startedAtMs":"5"})", true, 0},
      {"key as a fraction", R"({"startedAtMs":5.0})", true, 0},
      {"key as an object", R"({"startedAtMs":{"startedAtMs":3}})", true, 0},
      {"key beyond 64 signed bits", R"({"startedAtMs":9223372036854775808})", true, 0},
      {"largest key", R"({"startedAtMs":9223372036854775807})", true, INT64_MAX},
      {"repeated key: the last counts", R"({"startedAtMs":5,"startedAtMs":"x"})", true, 0},
      {"repeated key: the last counts again", R"({"startedAtMs":"x","startedAtMs":7})", true, 7},
      {"nested member does not count", R"({"a":{"startedAtMs":9},"b":[{"startedAtMs":8}]})", true, 0},
      {"key after a nested one", R"({"a":{"b":1},"startedAtMs":4})", true, 4},
      {"array", R"([{"startedAtMs":9},1])", true, 0},
      {"scalar", "42", true, 0},
      {"byte-order mark and white space", "\xEF\xBB\xBF \n{\"startedAtMs\":3}\r\n\t", true, 3, R"({"startedAtMs":3})"},
      {"unfinished", R"({"id":)", false},
      {"two values", R"({} {})", false},
      {"comment", "{} // saved", false},
      {"empty", "", false},
      {"only white space", " \n", false},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\"}", false},
      {"lone surrogate escape", R"({"a":"\ud800"})", false},
      {"number out of range", R"({"a":1e400})", false},
      {"single quotes", R"({'a':1})", false},
  };
  for (const auto& c : cases) {
    auto got = check_listed_text(c.text);
    ASSERT_EQ(got.has_value(), c.listed) << c.name;
    // A full parse takes exactly the same files.
    EXPECT_EQ(parse_json(c.text).has_value(), c.listed) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->key, c.key) << c.name;
    // An empty json field stands for the whole text. Only the case with the byte-order mark sets
    // it, since the mark and the outer white space must be gone from what is handed on.
    EXPECT_EQ(std::string(got->json), c.json.empty() ? c.text : c.json) << c.name;
  }
}

// Binary mode keeps the \r\n pairs as given. The stream is a temporary, so the file is closed and
// complete when the function returns.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SessionListing, HandsOnEachFilesValueUnchangedWithoutItsWhiteSpace) {
  HeadlessApp t;
  const fs::path dir = t.root() / "sessions";
  // White space, quotes and backslashes inside strings must survive the
  // removal of the white space between tokens.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.json", "{\r\n  \"id\": \"a\",\r\n  \"startedAtMs\": 30,\r\n  \"t\": \"  два  пробела \\\" и \\\\\",\r\n"
                 "  \"u\": \"\\\\\\\"\", \"v\": \"\\\\\"\r\n}"},
      {"b.json", "\xEF\xBB\xBF{ \"id\" : \"b\" , \"startedAtMs\" : 20 , \"n\" : [ 1e3 , -0.0 , 1.5E-7 , { } , [ ] ] }\n"},
      {"c.json", "[ \"строка\\n с переводом\" , true , null ]"},
      {"broken.json", "{\"id\": \"broken\", "},
      {"d.JSON", "{\"id\": \"upper\", \"startedAtMs\": 99}"},
  };
  for (const auto& [name, text] : files) write(dir / name, text);
  auto text = session_list_text(dir);
  ASSERT_TRUE(text.ok()) << text.error();
  Json got = Json::parse(*text);
  // The keys are 30, 20 and, for the array, 0, which sets this order. The broken file is left out,
  // and so is d.JSON, whose 99 would otherwise put it first. The substr(3) drops the three bytes
  // of the byte-order mark.
  Json expected = Json::array({Json::parse(files[0].second), Json::parse(files[1].second.substr(3)),
                               Json::parse(files[2].second)});
  EXPECT_EQ(got, expected);
  // The line break inside the string of c.json is written as an escape, so no real one may remain.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(got[0]["t"], "  два  пробела \" и \\");

  EXPECT_EQ(session_list_text(t.root() / "missing").error(), "No such file or directory");
}

TEST(SessionListing, EqualKeysKeepTheFolderOrderAcrossThreads) {
  HeadlessApp t;
  const fs::path dir = t.root() / "sessions";
  // Each of the three keys gets 100 files. The padding grows to 14,950 characters, so the files
  // take unequal work and a result that depended on which finished first could show.
  for (int i = 0; i < 300; ++i)
    write(dir / ("s" + std::to_string(i) + ".json"),
          Json{{"id", "s" + std::to_string(i)}, {"startedAtMs", i % 3}, {"pad", std::string(i * 50, 'x')}}.dump(2));
  std::vector<std::vector<std::string>> by_key(3);
  // Files with equal keys must keep the order in which the folder yields them, which need not be
  // by name, so it is recorded by walking the folder itself.
  for (const auto& e : fs::directory_iterator(dir)) {
    auto r = Json::parse(*read_file(e.path()));
    by_key[r["startedAtMs"].get<int>()].push_back(r["id"]);
  }
  auto text = session_list_text(dir);
  ASSERT_TRUE(text.ok());
  std::vector<std::string> expected, got;
  for (int k = 2; k >= 0; --k) expected.insert(expected.end(), by_key[k].begin(), by_key[k].end());
  for (const auto& r : Json::parse(*text)) got.push_back(r["id"]);
  EXPECT_EQ(got, expected);
}

TEST(SessionListing, ListAnswersEveryRecordAsSaved) {
  HeadlessApp t;
  // The values are ones a careless rewrite would change. For instance, max is the largest unsigned
  // 64-bit integer, which a double cannot hold exactly.
  const std::vector<Json> saved = {
      Json::parse(R"({"id":"session-3","startedAtMs":3000,"title":"Собеседование: «бэкенд» — финал",
        "transcript":[{"id":"t0","at":"00:00:01","speaker":"student","voice":2,"text":"Расскажите о себе\u2028и о проекте 😀"}],
        "speakerNames":{"2":"Иван"},"spendRub":12.35,"tiny":1.5e-7,"huge":6.02e23,"round":1e3,
        "max":18446744073709551615,"min":-9223372036854775808,"draft":true,"videoPath":null})"),
      Json::parse(R"({"id":"session-2","startedAtMs":2000,"nested":{"a":[[],{},[{"b":[1,2,{"c":"\"\\\/"}]}]]},
        "control":"\u0001\t\n","empty":""})"),
      Json::parse(R"({"id":"session-1","startedAtMs":1000,"answers":[{"question":"Что такое B-дерево?","answer":"Это…\n\n- узлы","hasImage":false}]})"),
  };
  // Saving starts from the smallest startedAtMs, so the expected reply, largest first, cannot
  // simply be the order of saving.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it)
    ASSERT_TRUE(t.call("session_save", {{"record", *it}}).ok);
  auto list = t.call("session_list");
  ASSERT_TRUE(list.ok) << list.error();
  // Values compared whatever the order of keys (the store writes them sorted).
  auto by_value = [](const Json& v) { return nlohmann::json::parse(v.dump()); };
  EXPECT_EQ(by_value(list.value), by_value(Json(saved)));
}

}  // namespace
}  // namespace vantorel
