// Platform facts, the recording probe and system-audio capture against the
// test desktop's X server and PulseAudio, through the real commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "util/base64.h"
#include "util/json.h"
#include "../support/shell.h"

using namespace vantorel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string sh(const std::string& cmd) { return vt_test::shell_output(cmd); }

// The function-local static is set up on the first call, so one process keeps one folder for all
// its calls, while the process id in the name keeps parallel runs apart.
fs::path scratch() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vantorel-rec-desktop-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Returns shell assignments meant to stand directly before a command, hence the trailing space.
// Both invoke() and CliSession use them, so their commands share one set of folders under
// scratch().
std::string cli_env() {
  auto d = scratch().string();
  return "XDG_DATA_HOME=" + d + "/data XDG_STATE_HOME=" + d + "/state XDG_CONFIG_HOME=" + d + "/config ";
}

// Runs one command in a CLI process of its own. `args` is placed between single quotes for the
// shell, so it must not contain one. Output without a readable reply comes back under "raw", which
// lets a failed expectation show it.
Json invoke(const std::string& name, const std::string& args = "{}") {
  std::string out = sh(cli_env() + VANTOREL_CLI + std::string(" invoke ") + name + " '" + args + "'");
  // Searching from the end skips whatever was printed before the reply; an error reply is looked
  // for only when there is no result.
  auto last = out.rfind("{\"result\"");
  if (last == std::string::npos) last = out.rfind("{\"error\"");
  if (last == std::string::npos) return Json{{"raw", out}};
  // With no newline after the reply, find() gives npos, and npos - last is still larger than what
  // remains, so substr() takes everything to the end.
  auto j = parse_json(out.substr(last, out.find('\n', last) - last));
  return j ? *j : Json{{"raw", out}};
}

// vantorel-cli in "run" mode, fed line by line; its output lines are kept
// with the time they arrived.
class CliSession {
 public:
  CliSession() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // Built before the fork on purpose: scratch() names its folder after the calling process, so a
    // first call in the child would pick a different folder from the parent's.
    std::string env = cli_env();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // The shell replaces itself with the CLI through exec, so pid_ is the CLI's own process and
      // waitpid() in the destructor collects it directly.
      std::string cmd = env + "exec " + VANTOREL_CLI + " run";
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Started last, since the thread reads from_ at once; the mutex, condition variable and line
    // list were already constructed before this body began.
    reader_ = std::thread([this] { read_lines(); });
  }
  // The order matters: closing the input tells the CLI to finish, its exit ends the output and
  // with it read_lines(), and only then can join() return and the process be collected.
  ~CliSession() {
    if (to_ >= 0) ::close(to_);
    reader_.join();
    int status;
    ::waitpid(pid_, &status, 0);
  }
  // A short write counts as a failure. ASSERT_EQ leaves only this function, so the calling test
  // carries on after it.
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    ::close(to_);
    // Marks the descriptor as closed so that the destructor does not close it a second time.
    to_ = -1;
  }
  // Waits until `pred` holds for the lines so far (or the time runs out).
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& pred, std::chrono::seconds limit) {
    // `pred` runs with mu_ held, so it must use the list it is given; calling lines() from it
    // would deadlock. Lines that arrived earlier count, because the predicate is checked before
    // any waiting.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(lines_); });
  }
  // Hands out a copy, so a test can walk through it while the reader thread keeps appending.
  std::vector<Json> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  // Runs on the reader thread until the output ends. A read may stop in the middle of a line, so
  // the unfinished tail stays in `buf` for the next one; complete lines that are not JSON are
  // dropped.
  void read_lines() {
    std::string buf;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(from_, chunk, sizeof chunk)) > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto j = parse_json(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        if (!j) continue;
        std::lock_guard lk(mu_);
        lines_.push_back(*j);
        cv_.notify_all();
      }
    }
    ::close(from_);
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
};

// Counts top-level keys only. An error reply has no "result" key, so a wait for results runs into
// its time limit when a command fails.
std::size_t count(const std::vector<Json>& lines, const std::string& key) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.is_object() && l.contains(key) ? 1 : 0;
  return n;
}

bool is_chunk(const Json& l) { return l.is_object() && l.value("event", "") == "native-audio-chunk"; }

// Two bytes make one sample, so 19200 decoded bytes give 9600 samples with the channels
// interleaved. A payload that fails to decode gives an empty list.
std::vector<std::int16_t> samples_of(const Json& chunk) {
  auto bytes = base64_decode(chunk["payload"]["pcmS16le"].get<std::string>());
  std::vector<std::int16_t> s(bytes ? bytes->size() / 2 : 0);
  if (bytes) std::memcpy(s.data(), bytes->data(), s.size() * 2);
  return s;
}

double rms(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

}  // namespace

TEST(RecordingPlatform, PlatformInfoAndProbeSayNativeRecordingWorksHere) {
  Json info = invoke("platform_info")["result"];
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["nativeRecording"], true);
  EXPECT_EQ(info["permissions"][0]["id"], "screen-recording");
  EXPECT_EQ(info["permissions"][0]["granted"], true);
  EXPECT_TRUE(info["permissions"][1]["granted"].is_null());

  Json probe = invoke("native_recording_probe")["result"];
  EXPECT_EQ(probe["available"], true) << dump(probe);
  EXPECT_TRUE(probe["message"].is_null());
  EXPECT_EQ(invoke("request_permission", R"({"id":"microphone"})")["result"], true);
  // Ids are matched exactly: the same id in lower case is the one platform_info lists.
  EXPECT_EQ(invoke("request_permission", R"({"id":"Screen-Recording"})")["error"],
            "unknown permission: Screen-Recording");
  EXPECT_EQ(invoke("open_settings_pane",
                   R"({"url":"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture "})")["error"],
            "неизвестная ссылка на системные настройки");
}

TEST(RecordingPlatform, ProbeWithoutAnXServerOrSoundServerExplainsWhy) {
  // Spelled out instead of using invoke(), which has no place for `env -u DISPLAY` in front of the
  // assignments.
  std::string out = sh("env -u DISPLAY PULSE_SERVER=unix:/nonexistent " + cli_env() + VANTOREL_CLI +
                       " invoke native_recording_probe");
  auto j = parse_json(out.substr(out.find("{\"result\"")));
  ASSERT_TRUE(j) << out;
  Json probe = (*j)["result"];
  EXPECT_EQ(probe["available"], false);
  EXPECT_EQ(probe["displays"], Json::array());
  EXPECT_EQ(probe["message"],
            "нативная запись недоступна: нет связи с X-сервером; звуковой сервер PulseAudio не отвечает; на этой "
            "системе запись ведёт окно захвата, а системный звук — PulseAudio");
}

TEST(RecordingPlatform, DisplaysComeFromRandrMonitorsInOrder) {
  sh("xrandr --setmonitor LEFT 960/254x1080/286+0+0 none");
  // The leading asterisk makes the monitor primary and is not part of its name, which is why the
  // lookup below is for plain RIGHT. The quotes keep the shell from expanding it.
  sh("xrandr --setmonitor '*RIGHT' 960/254x1080/286+960+0 none");
  Json displays = invoke("native_recording_probe")["result"]["displays"];
  // Removed before anything is checked, so a failed assertion cannot leave the split screen to
  // later tests.
  sh("xrandr --delmonitor LEFT");
  sh("xrandr --delmonitor RIGHT");
  std::vector<std::string> names;
  for (size_t i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(displays[i]["index"], i);
    names.push_back(displays[i]["name"].get<std::string>());
  }
  auto right = std::find(names.begin(), names.end(), "RIGHT");
  auto left = std::find(names.begin(), names.end(), "LEFT");
  ASSERT_NE(right, names.end()) << dump(displays);
  ASSERT_NE(left, names.end());
  // `names` was filled in step with `displays`, so a position in one is an index into the other.
  const Json& r = displays[right - names.begin()];
  EXPECT_EQ(r["x"], 960);
  EXPECT_EQ(r["width"], 960);
  EXPECT_EQ(r["height"], 1080);
  EXPECT_EQ(r["primary"], true);
  EXPECT_EQ(displays[left - names.begin()]["primary"], false);
}

TEST(RecordingPlatform, MicrophonesAreInputSourcesWithoutMonitors) {
  Json mics = invoke("native_recording_microphones")["result"];
  ASSERT_TRUE(mics.is_array()) << dump(mics);
  bool found = false;
  for (const auto& m : mics) {
    std::string id = m["id"].get<std::string>();
    EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;
    if (id == "mic") {
      found = true;
      EXPECT_EQ(m["isDefault"], true);
    } else {
      EXPECT_EQ(m["isDefault"], false);
    }
  }
  EXPECT_TRUE(found) << dump(mics);
}

TEST(SystemAudio, ToneThroughTheDefaultSinkArrivesAsChunks) {
  fs::path wav = scratch() / "tone.wav";
  // sox prints nothing when it succeeds, so empty output serves as the success check.
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 '" + wav.string() + "' synth 3 sine 440 vol 0.5"), "");

  CliSession cli;
  cli.send("system_audio_start {}");
  ASSERT_TRUE(cli.wait_for([](auto& l) { return count(l, "result") >= 1; }, 30s));
  // A new monitor stream may take a second or two before its first data: silence comes as chunks too.
  ASSERT_TRUE(cli.wait_for([](auto& l) { return std::count_if(l.begin(), l.end(), is_chunk) >= 3; }, 20s));
  for (const auto& l : cli.lines())
    if (is_chunk(l)) EXPECT_EQ(rms(samples_of(l)), 0.0);

  // A second start answers at once and opens no second stream.
  cli.send("system_audio_start {}");
  ASSERT_TRUE(cli.wait_for([](auto& l) { return count(l, "result") >= 2; }, 30s));
  // Record streams of clients (the remapped microphone has one of its own, made by its module).
  std::string outputs = sh("pactl list short source-outputs | grep -c protocol-native");
  EXPECT_EQ(outputs, "1\n") << sh("pactl list short source-outputs");

  auto so_far = cli.lines();
  // The list only grows, so this count is also the index of the first chunk that can hold the
  // tone; the loudness check below starts there.
  std::size_t before = std::count_if(so_far.begin(), so_far.end(), is_chunk);
  // paplay returns once the file has been played, so the stop is sent after the tone and not
  // during it.
  EXPECT_EQ(sh("paplay --device=sys '" + wav.string() + "'"), "");
  cli.send("system_audio_stop {}");
  cli.send("system_audio_stop {}");  // nothing left to stop: succeeds too
  cli.close_input();
  ASSERT_TRUE(cli.wait_for([](auto& l) { return count(l, "result") >= 4; }, 30s));

  auto lines = cli.lines();
  std::vector<Json> results;
  std::vector<Json> chunks;
  std::size_t after_stop = 0;
  for (const auto& l : lines) {
    if (l.contains("result")) results.push_back(l["result"]);
    if (is_chunk(l)) {
      chunks.push_back(l);
      // Replies come in the order start, start, stop, stop, so three results mean the first stop
      // has been answered, and no chunk may follow that.
      if (results.size() >= 3) ++after_stop;
    }
  }
  EXPECT_EQ(results[0], parse_json(R"({"sampleRate":48000,"channels":2})").value());
  EXPECT_EQ(results[1], results[0]);
  EXPECT_TRUE(results[2].is_null());
  EXPECT_TRUE(results[3].is_null());
  EXPECT_EQ(after_stop, 0u);

  int loud = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Json& p = chunks[i]["payload"];
    EXPECT_EQ(p["source"], "system");
    EXPECT_EQ(p["sampleRate"], 48000);
    EXPECT_EQ(p["channels"], 2);
    auto s = samples_of(chunks[i]);
    // 9600 samples are 4800 frames of two channels, or 100 ms at 48000 Hz. Only the last chunk may
    // be shorter, as the stop can cut it off.
    if (i + 1 < chunks.size()) EXPECT_EQ(s.size(), 9600u) << i;
    else EXPECT_LE(s.size(), 9600u);
    EXPECT_EQ(s.size() % 2, 0u);
    // A sine of amplitude 0.5: RMS 0.5 / sqrt(2) of full scale.
    if (i >= before && std::abs(rms(s) - 0.5 / std::sqrt(2.0) * 32767) < 0.05 * 32767) ++loud;
  }
  // Three seconds of tone: about 30 chunks, a few at the edges only partly loud.
  EXPECT_GE(loud, 25) << chunks.size() << " chunks";
}
