/*
 * Pins down which application commands exist, on which thread each kind runs, how JSON arguments
 * are checked and which error texts come back. The table tests compare command_table() with a
 * hand-kept set of asynchronous names and with the permissions in the app context. The decode
 * cases call Dispatcher::decode directly, without a running app. The remaining tests bind small
 * handlers to real command names, start a headless app around that dispatcher and send calls
 * through it, so lookup, decoding, thread choice and reply are exercised together.
 */
#include <gtest/gtest.h>

#include <set>

#include "../support/app_fixture.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"

namespace vantorel {
namespace {

using vt_test::HeadlessApp;

// The commands that run as tasks off the main thread; every other one runs on it.
const std::set<std::string> kAsync = {
    "start_region_selection", "finish_region_selection", "native_recording_start", "native_recording_stop",
    "native_recording_pause", "native_recording_resume", "native_recording_recover", "system_audio_start",
    "system_audio_stop", "recording_engine_download", "local_stt_download", "diarize_download", "qdetect_download",
    "local_stt_load", "local_stt_transcribe", "local_stt_unload", "diarize_load", "diarize_identify", "diarize_reset",
    "qdetect_load", "qdetect_classify", "qdetect_unload", "ai_stream", "ai_complete", "ai_models", "ai_balance",
    "transcribe_audio", "kabinet_pair", "kabinet_me", "kabinet_hh", "kabinet_upload", "kabinet_prompt_show",
    "hh_open", "hh_logout", "hh_call", "send_bug_report",
    // Reads every stored session: far too much for the loop the windows paint from.
    "session_list"};

// The numbers hang together: kAsync holds 37 names, and 86 - 37 leaves 49 synchronous commands. A
// name in kAsync that the table lacks can pass the loop unnoticed, but it pushes the synchronous
// count to 50 and fails the last check. A new command means raising 86 here and in the manifest
// test, plus either a new kAsync entry or a higher 49.
TEST(CommandTable, HasEveryCommandOnceWithItsKind) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 86u);
  std::set<std::string> names;
  int sync = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << c.name;
    bool async = kAsync.count(std::string(c.name)) > 0;
    EXPECT_EQ(c.kind, async ? CommandKind::async : CommandKind::sync) << c.name;
    sync += c.kind == CommandKind::sync;
  }
  EXPECT_EQ(sync, 49);
}

// Lookup by name runs in one direction, from the manifest to the table. The reverse follows from
// the equal counts, provided known_commands lists no name twice: 86 found names fill a table of 86
// distinct ones.
TEST(CommandTable, MatchesThePermissionManifest) {
  // Every application command the generated permissions know is in the table, and the reverse.
  auto ctx = build_app_context();
  int app_commands = 0;
  for (const auto& name : ctx.known_commands) {
    // With start position 0, rfind can match at the very beginning or not at all, so this is a
    // prefix test that needs no search through the rest of the name.
    if (name.rfind("plugin:", 0) == 0) continue;
    ++app_commands;
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(app_commands, 86);
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;  // empty: decodes
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Both the table lookup and the parsed JSON are dereferenced unchecked, so a case must name a
// command that is in the table and give valid JSON. Decoding gets a null first argument, which
// works because these cases check arguments and run no handler.
TEST_P(Decode, FollowsTheTableOrderAndTexts) {
  const auto& c = GetParam();
  fw::InvokeRequest req;
  req.command = c.command;
  req.args = *parse_json(c.args);
  auto out = Dispatcher::decode(nullptr, *find_command(c.command), req, {});
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(out.ok()) << out.error();
  } else {
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
  }
}

// The cases pair an accepted form with its nearest refused one. A null passes for timeoutMs and
// temperature but not for the required message. Integers are held to the range of their target:
// 3000000000 exceeds the i32 maximum of 2147483647, while x = -5 is fine and the same call then
// fails on width = -1. The whole number 1 is accepted as an opacity, but 1.5 is refused as a
// thread count.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decode,
    ::testing::Values(
        DecodeCase{"log_event", "{}", "command log_event missing required key message"},
        DecodeCase{"log_event", R"({"message":"Привет"})", ""},
        DecodeCase{"log_event", R"({"message":null})",
                   "invalid args `message` for command `log_event`: invalid type: null, expected a string"},
        DecodeCase{"session_delete", R"({"id":"a","deleteVideo":"true"})",
                   "invalid args `deleteVideo` for command `session_delete`: invalid type: string \"true\", "
                   "expected a boolean"},
        DecodeCase{"local_stt_load", R"({"dir":"/m","language":"ru","numThreads":2})", ""},
        DecodeCase{"local_stt_load", R"({"dir":"/m","numThreads":2})",
                   "command local_stt_load missing required key language"},
        // The first failure in table order wins.
        DecodeCase{"local_stt_load", R"({"modelId":5,"numThreads":"x"})",
                   "invalid args `modelId` for command `local_stt_load`: invalid type: integer `5`, expected a "
                   "string"},
        DecodeCase{"transcribe_audio", R"({"audioBase64":"AA=="})", ""},
        DecodeCase{"hh_call", R"({"op":"status","args":{},"timeoutMs":null})", ""},
        DecodeCase{"hh_call", R"({"op":"status","args":{},"timeoutMs":-1})",
                   "invalid args `timeoutMs` for command `hh_call`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"finish_region_selection", R"({"x":-5,"y":0,"width":-1,"height":1})",
                   "invalid args `width` for command `finish_region_selection`: invalid value: integer `-1`, "
                   "expected u32"},
        DecodeCase{"finish_region_selection", R"({"x":3000000000,"y":0,"width":1,"height":1})",
                   "invalid args `x` for command `finish_region_selection`: invalid value: integer `3000000000`, "
                   "expected i32"},
        DecodeCase{"local_stt_load", R"({"language":"ru","numThreads":1.5})",
                   "invalid args `numThreads` for command `local_stt_load`: invalid type: floating point `1.5`, "
                   "expected i32"},
        DecodeCase{"apply_hotkeys", R"({"bindings":{"snip":"alt+s","expand":3}})",
                   "invalid args `bindings` for command `apply_hotkeys`: invalid type: integer `3`, expected a "
                   "string"},
        DecodeCase{"ai_stream", R"({"model":"m","messages":[],"temperature":null,"onDelta":{"__channel":1}})", ""},
        DecodeCase{"ai_stream", R"({"model":"m","messages":[],"onDelta":"x"})",
                   "invalid args `onDelta` for command `ai_stream`: invalid type: string \"x\", expected a channel"},
        DecodeCase{"kabinet_hh", "{}", ""},
        DecodeCase{"set_window_opacity", R"({"label":"overlay","opacity":1})", ""}));

// Binds test handlers to real command names to see where each kind runs.
Result<std::unique_ptr<fw::App>> build_probe_app(std::unique_ptr<fw::Backend> backend,
                                                 std::shared_ptr<Dispatcher> d) {
  fw::AppBuilder b;
  // The handler captures the shared pointer by value, so the dispatcher lives at least as long as
  // the handler that calls it.
  b.backend(std::move(backend)).invoke_handler([d](fw::App& app, fw::InvokeRequest&& r, fw::Responder resp) {
    return d->handle(app, std::move(r), resp);
  });
  return b.build(build_app_context());
}

TEST(Dispatcher, RunsSyncOnTheMainThreadAndAsyncOffIt) {
  auto d = std::make_shared<Dispatcher>();
  // The handler reports its own thread as the reply, which lets the test read the thread choice
  // from the answer without touching shared state.
  auto where = [](CommandCall& c) -> Result<Json> { return Json(c.app.on_main_thread()); };
  d->bind("app_close_ack", {where});
  d->bind("ai_models", {where});
  // This binding names a runner explicitly, while ai_models relies on the default one; both must
  // end up off the main thread.
  d->bind("qdetect_load", {where, {}, Runner::blocking_pool});
  d->bind("ai_balance", {[](CommandCall&) -> Result<Json> { return err("нет связи"); }});
  HeadlessApp app(vt_test::shipped([d](auto backend) { return build_probe_app(std::move(backend), d); }));
  EXPECT_EQ(app.call("app_close_ack").value, true);
  EXPECT_EQ(app.call("ai_models").value, false);
  EXPECT_EQ(app.call("qdetect_load").value, false);
  auto failed = app.call("ai_balance");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "нет связи");
}

TEST(Dispatcher, HandlesOnlyExactBoundNames) {
  auto d = std::make_shared<Dispatcher>();
  d->bind("app_close_ack", {[](CommandCall&) -> Result<Json> { return Json(nullptr); }});
  HeadlessApp app(vt_test::shipped([d](auto backend) { return build_probe_app(std::move(backend), d); }));
  struct Case {
    const char* name;
    const char* error;
  };
  // Names are compared byte by byte: a capital letter or a trailing space makes another name, and
  // the error repeats it unchanged, hence the two spaces before "not found". Being in the table is
  // not enough either, as app_quit shows.
  for (const auto& c : {Case{"App_close_ack", "Command App_close_ack not found"},
                        Case{"app_close_ack ", "Command app_close_ack  not found"},
                        Case{"app_quit", "Command app_quit not found"},  // in the table, not bound here
                        Case{"nonexistent", "Command nonexistent not found"}}) {
    auto a = app.call(c.name);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, c.error);
  }
  EXPECT_TRUE(app.call("app_close_ack").ok);
}

TEST(Dispatcher, DecodingFailureStopsTheCommand) {
  auto d = std::make_shared<Dispatcher>();
  // The counter is atomic because one of the two handlers belongs to an asynchronous command and
  // would run off the main thread. One command of each kind is tried, so both paths must decode
  // before they run the handler.
  auto ran = std::make_shared<std::atomic<int>>(0);
  d->bind("session_delete", {[ran](CommandCall&) -> Result<Json> {
            ++*ran;
            return Json(nullptr);
          }});
  d->bind("qdetect_classify", {[ran](CommandCall&) -> Result<Json> {
            ++*ran;
            return Json(true);
          }});
  HeadlessApp app(vt_test::shipped([d](auto backend) { return build_probe_app(std::move(backend), d); }));
  EXPECT_FALSE(app.call("session_delete", Json{{"id", "a"}, {"deleteVideo", "yes"}}).ok);
  auto async_fail = app.call("qdetect_classify", Json{{"text", 5}});
  EXPECT_EQ(async_fail.value,
            "invalid args `text` for command `qdetect_classify`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace vantorel
