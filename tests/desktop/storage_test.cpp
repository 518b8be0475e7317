// The session file survives the process being killed while it saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/storage.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Runs `vantorel-cli invoke session_save` on a scratch folder; the exit status.
int save_with_cli(const fs::path& root, const Json& record, bool kill_before_rename) {
  // A separate process takes the environment changes and the kill, so the test itself keeps
  // running and its own variables stay as they were.
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    if (kill_before_rename) {
      ::setenv("LD_PRELOAD", VANTOREL_BINARY_DIR "/libvantorel_kill_on_rename.so", 1);
      ::setenv("VANTOREL_KILL_ON_RENAME", "/sessions/session-1.json", 1);
    }
    std::string args = dump(Json{{"record", record}});
    ::execl(VANTOREL_CLI, VANTOREL_CLI, "invoke", "session_save", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status: 0 means a normal exit with code 0, a failed exec gives 127 << 8 =
  // 32512, and death by a signal shows through WIFSIGNALED.
  return status;
}

TEST(SessionFileCrash, KilledBetweenWriteAndRenameLeavesTheOldRecord) {
  const fs::path root = fs::temp_directory_path() / ("vt-crash-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path file = root / "data" / "com.vantorel.desktop" / "sessions" / "session-1.json";
  // Both records share an id and so a file; only the lines differ, which tells the two contents
  // apart.
  const Json first = {{"id", "session-1"}, {"startedAtMs", 1}, {"lines", Json::array({"один"})}};
  const Json second = {{"id", "session-1"}, {"startedAtMs", 1}, {"lines", Json::array({"один", "два"})}};

  ASSERT_EQ(save_with_cli(root, first, false), 0);
  ASSERT_EQ(*read_file(file), session_file_text(first));

  int status = save_with_cli(root, second, true);
  // Had the save run to its end, the checks below would say nothing about a crash.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save must have been cut short, status " << status;
  EXPECT_EQ(*read_file(file), session_file_text(first)) << "the old record is intact";
  int others = 0;
  // Each entry other than the session file adds 1, so a total of 1 is the killed save's leftover.
  for (const auto& e : fs::directory_iterator(file.parent_path())) others += e.path() != file;
  EXPECT_EQ(others, 1) << "the new content went to a file of its own";

  // The leftover is still in the folder here, and a later save must succeed despite it.
  ASSERT_EQ(save_with_cli(root, second, false), 0);
  EXPECT_EQ(*read_file(file), session_file_text(second));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantorel
