/*
 * Tests the app's log file: rotation by size, whole lines under concurrent writers, timestamps,
 * and the escaping of messages that come from the page. Most tests call the logging functions on a
 * scratch folder; the last one goes through the app's commands and reads back the file they wrote.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "commands/logging.h"
#include "../support/app_fixture.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

using vt_test::HeadlessApp;

namespace fs = std::filesystem;

// Splits at real newlines, so a message that slipped one through would show up as an extra entry
// in the counts below.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Log, RotatesOnlyAboveTwoMebibytes) {
  vt_test::ScratchDir home;
  fs::path dir = home / "logs";
  fs::create_directories(dir);
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  // The limit is 2 * 1024 * 1024 = 2097152 bytes. A file of exactly that size still takes the
  // line; one byte more moves it aside first, leaving a new file with just the new line.
  for (auto c : {Case{2'097'152, false}, Case{2'097'153, true}}) {
    fs::remove(dir / "vantorel.log.1");
    std::ofstream(dir / "vantorel.log", std::ios::trunc) << std::string(c.size, 'x');
    log_line_in(dir, "next");
    EXPECT_EQ(fs::exists(dir / "vantorel.log.1"), c.rotates) << c.size;
    auto size = fs::file_size(dir / "vantorel.log");
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir / "vantorel.log.1"), c.size);
      EXPECT_LT(size, 100u);
    } else {
      EXPECT_GT(size, c.size);
    }
  }
  // A second rotation replaces the earlier rotated file.
  std::ofstream(dir / "vantorel.log", std::ios::trunc) << std::string(2'097'200, 'y');
  log_line_in(dir, "again");
  EXPECT_EQ(fs::file_size(dir / "vantorel.log.1"), 2'097'200u);
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  vt_test::ScratchDir home;
  fs::path dir = home / "logs";
  std::vector<std::thread> threads;
  // 8 * 300 lines of 727 bytes make about 1.7 MB, below the rotation limit. Larger numbers could
  // move lines into the rotated file and break the count.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) log_line_in(dir, "[t" + std::to_string(t) + "] " + std::string(700, 'a' + t));
    });
  for (auto& th : threads) th.join();
  auto lines = lines_of(dir / "vantorel.log");
  ASSERT_EQ(lines.size(), 2400u);
  for (const auto& l : lines) {
    // 20 characters of timestamp, a space, 5 for the thread tag and 700 letters.
    ASSERT_GE(l.size(), 21u + 5 + 700);
    char c = l[l.size() - 1];
    EXPECT_EQ(l.substr(l.size() - 700), std::string(700, c));
  }
}

TEST(Log, TimestampsAreUtcAndNeverBeforeTheEpoch) {
  EXPECT_EQ(log_timestamp(0), "1970-01-01 00:00:00Z");
  EXPECT_EQ(log_timestamp(-5), "1970-01-01 00:00:00Z");
  EXPECT_EQ(log_timestamp(1741338303), "2025-03-07 09:05:03Z");
}

TEST(Log, PageLinesAreCutByCharactersAndCannotForgeLines) {
  std::string cyr;
  // Each letter takes two bytes in UTF-8, so the 1000 bytes left are 500 characters.
  for (int i = 0; i < 600; ++i) cyr += "ж";
  auto cut = ui_log_message(cyr);
  EXPECT_EQ(cut.size(), 5u + 1000u);
  EXPECT_EQ(cut.substr(0, 5), "[ui] ");

  struct Case {
    std::string in, out;
  };
  // The literal before "b" is split because b is a hex digit and would otherwise join the escape.
  for (const auto& c : {Case{"", "[ui] "}, Case{"a\nb", "[ui] a\\nb"},
                        Case{"x\r\n2025-01-01 00:00:00Z [close] fake", "[ui] x\\r\\n2025-01-01 00:00:00Z [close] fake"},
                        Case{std::string("bell\x07") + "\x1b[31m", "[ui] bell\\x07\\x1b[31m"},
                        Case{"a\xE2\x80\xA8" "b", "[ui] a\\u2028b"}})
    EXPECT_EQ(ui_log_message(c.in), c.out);
}

TEST(Log, CommandsWriteThePagesLinesAndAnswerThePath) {
  HeadlessApp app(vt_test::shipped());
  auto path = app.call("log_file_path");
  EXPECT_EQ(path.value, (app.log_dir() / "vantorel.log").string());
  EXPECT_TRUE(app.call("log_event", Json{{"message", "строка\nвторая"}}).ok);
  auto lines = lines_of(app.log_dir() / "vantorel.log");
  // Start-up has already written its own line, so the page's message is the second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" [start] Vantorel v2.6.1 on linux "), std::string::npos);
  EXPECT_EQ(lines[1].substr(20), " [ui] строка\\nвторая");
}

}  // namespace
}  // namespace vantorel
