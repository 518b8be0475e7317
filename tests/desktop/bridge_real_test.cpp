// The pages' bridge in the real application: GTK windows, the injected page
// object, the dispatcher, the plugins and the generated permission table. The
// scenarios and what each must give come from the bridge scenario page
// (ui/e2e/scenarios), which the browser tests run against the fake page
// object with the same table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "framework/assets.h"
#include "../support/app_fixture.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> bridge_scenario_assets();
}

namespace vantorel {
namespace {

using vt_test::GtkApp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
// Compared as plain JSON: object keys in any order, as the pages' own table does.
using Plain = nlohmann::json;

Plain plain(const Json& value) { return Plain::parse(value.dump()); }

fw::AppContext scenario_context() {
  fw::AppContext ctx = build_app_context();
  ctx.assets = generated::bridge_scenario_assets();
  return ctx;
}

// The table the page build wrote beside the page.
Plain scenario_table(const fw::AppContext& ctx) {
  auto served = fw::serve_asset(ctx, "/scenarios.json");
  if (!served || served->key != "/scenarios.json") return Plain::array();
  return Plain::parse(served->body);
}

std::optional<Plain> read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = Plain::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Log lines are "<UTC time> <message>"; waits for one whose message is `message`.
bool wait_for_log_line(const fs::path& file, const std::string& message, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ', line.find(' ') + 1);
      if (space != std::string::npos && line.substr(space + 1) == message) return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(BridgeReal, EveryScenarioGivesWhatTheTableSays) {
  vt_test::ScratchDir home;
  fw::AppContext ctx = scenario_context();
  Plain cases = scenario_table(ctx);
  ASSERT_TRUE(cases.is_array() && !cases.empty()) << "the scenario page carries no scenarios.json";

  // A scenario that expects "not found" from a command someone has since bound
  // needs its real expectation now.
  Dispatcher commands;
  register_commands(commands);
  for (const auto& c : cases)
    for (const auto& name : c.value("notBuilt", Plain::array()))
      EXPECT_FALSE(commands.bound(name.get<std::string>()))
          << name << " is bound now: give the scenario \"" << c.at("name").get<std::string>()
          << "\" in ui/e2e/scenarios/cases.ts what it answers";

  // The application reads settings.json as it starts, so the files lie on disk first.
  std::map<std::string, Plain> files;
  std::set<std::string> labels;
  for (const auto& c : cases) {
    labels.insert(c.at("window").get<std::string>());
    const Plain before = c.value("files", Plain::object());
    for (const auto& [name, content] : before.items()) {
      ASSERT_FALSE(files.count(name)) << name << " is set up by two scenarios of one run";
      files[name] = content;
    }
  }
  fs::create_directories(vt_test::data_dir_in(home));
  for (const auto& [name, content] : files) std::ofstream(vt_test::data_dir_in(home) / name) << content.dump(2);

  vt_test::AppOptions options =
      vt_test::shipped([&](std::unique_ptr<fw::Backend> backend) { return build_app(std::move(backend), ctx); });
  options.root = home.path();
  options.home = false;
  GtkApp app(options);
  // Windows the configuration does not create at start (the interview-start prompt).
  app.app().run_on_main_sync([&] {
    for (const auto& label : labels) {
      if (app.app().window(label)) continue;
      fw::WindowConfig w;
      w.label = label;
      w.url = "index.html";
      w.visible = false;
      w.focus = false;
      ASSERT_TRUE(app.app().create_window(w)) << label;
    }
  });
  for (const auto& label : labels) {
    ASSERT_TRUE(app.wait_ready(label)) << label;
    ASSERT_TRUE(app.wait_js(label, "window.__bridgeScenarios")) << label;
  }

  for (const auto& c : cases) {
    const std::string name = c.at("name"), label = c.at("window");
    SCOPED_TRACE(name + " (" + label + ")");
    Json got = app.await_js(label, "window.__bridgeScenarios.run(" + Json(name).dump() + ")", 20s);
    EXPECT_EQ(plain(got), Plain({{"ok", c.at("expect")}}));

    const Plain after = c.value("after", Plain::object());
    const Plain saved = after.value("files", Plain::object());
    for (const auto& [file, content] : saved.items()) {
      EXPECT_EQ(read_json(vt_test::data_dir_in(home) / file), std::optional<Plain>(content)) << file;
    }
    for (const auto& entry : after.value("log", Plain::array())) {
      std::string line = entry.at("line");
      EXPECT_TRUE(wait_for_log_line(vt_test::log_dir_in(home) / "vantorel.log", line, 5s)) << "no log line " << line;
    }
  }
}

}  // namespace
}  // namespace vantorel
