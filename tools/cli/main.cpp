// vantorel-cli: runs the application's commands without a display, on the
// in-memory window backend, with the real dispatcher and the main window's
// permissions. Events and channel messages print as JSON lines.
//
//   vantorel-cli invoke NAME 'JSON'
//   vantorel-cli run            (lines "NAME JSON" or "sleep MS" on standard input)
//
// A channel argument is written {"__channel": "NAME"}.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/json.h"

using vantorel::Json;

namespace {

struct Printer {
  // Maps the number a command sees to the name the user wrote; bind_channels fills it and the sink
  // in main looks names up in it.
  std::map<std::uint64_t, std::string> channel_names;
  void line(const Json& j) {
    std::string s = vantorel::dump(j);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is normally buffered in blocks, so without the flush a reading
    // program would get lines late.
    std::fflush(stdout);
  }
};

struct Outcome {
  bool ok = false;
  Json value;
};

// Replaces {"__channel": "NAME"} by numbered channel references.
Json bind_channels(const Json& v, Printer& p, std::uint64_t& next) {
  if (v.is_object()) {
    // An object with a second key, or whose "__channel" is not a string, is taken as ordinary data
    // and copied member by member.
    if (v.size() == 1 && v.contains("__channel") && v["__channel"].is_string()) {
      // Each reference gets its own number, even for a repeated name: two uses of "p" in the first
      // command become 1 and 2, and both print as "p".
      auto id = next++;
      p.channel_names[id] = v["__channel"].get<std::string>();
      return Json{{"__channel", id}};
    }
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = bind_channels(it.value(), p, next);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(bind_channels(item, p, next));
    return out;
  }
  return v;
}

// Sends one command and blocks until its answer has been printed. It must not run on the main
// loop's thread: the answer is posted to that loop, which could not deliver it while waiting here.
Outcome call(fw::App& app, Printer& printer, std::uint64_t& next_channel, const std::string& name, const Json& args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> out;
  fw::InvokeRequest req;
  req.command = name;
  req.window = "main";
  // Names are recorded before the command is sent, so its first channel message can already be
  // printed by name.
  req.args = bind_channels(args, printer, next_channel);
  // The answer goes through the main loop like a page's, after the events
  // and channel messages posted before it.
  fw::Responder responder([&](bool ok, Json v) {
    app.run_on_main([&, ok, v = std::move(v)] {
      if (ok) printer.line(Json{{"result", v}});
      else printer.line(Json{{"error", v}});
      // Setting the outcome and notifying under the lock keeps call() from returning, and
      // destroying cv, before notify_one is done.
      std::lock_guard lk(mu);
      out = Outcome{ok, v};
      cv.notify_one();
    });
  });
  app.invoke(std::move(req), responder);
  std::unique_lock lk(mu);
  // The predicate also covers an answer that arrives before the wait begins.
  cv.wait(lk, [&] { return out.has_value(); });
  return *out;
}

int usage() {
  std::fprintf(stderr, "usage: vantorel-cli invoke NAME ['JSON']\n       vantorel-cli run < script\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fw::block_exit_signals();
  if (argc < 2) return usage();
  std::string mode = argv[1];
  if (mode != "invoke" && mode != "run") return usage();
  if (mode == "invoke" && argc < 3) return usage();

  Printer printer;
  auto sink = [&printer](const std::string&, const fw::PageMessage& m) {
    if (m.kind == fw::PageMessage::event) {
      printer.line(Json{{"event", m.name}, {"payload", m.payload}});
    } else {
      auto it = printer.channel_names.find(m.channel_id);
      // A number with no recorded name is printed as the number itself.
      printer.line(Json{{"channel", it == printer.channel_names.end() ? Json(m.channel_id) : Json(it->second)},
                        {"message", m.payload}});
    }
  };
  auto context = vantorel::build_app_context();
  // The same commands on the same folders as the application: never beside it.
  auto instance = vantorel::hold_instance_lock(context);
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 1;
  }
  auto built = vantorel::build_app(std::make_unique<fw::HeadlessBackend>(sink), std::move(context));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  fw::App& app = **built;
  int exit_code = 0;
  // Commands are issued from a second thread because app.run() occupies this one and call()
  // blocks.
  std::thread driver([&] {
    // Subscribing comes first, so that events from the first command are printed too.
    app.run_on_main_sync([&] { app.event_bus().listen_all("main"); });
    // Kept across the lines of a script, so a later command does not reuse an earlier channel
    // number.
    std::uint64_t next_channel = 1;
    auto run_one = [&](const std::string& name, const std::string& text) -> bool {
      auto args = text.empty() ? std::optional<Json>(Json::object()) : vantorel::parse_json(text);
      if (!args) {
        std::fprintf(stderr, "not JSON: %s\n", text.c_str());
        return false;
      }
      Outcome o = call(app, printer, next_channel, name, *args);
      if (o.ok) return true;
      // A string error is shown without JSON quotes; call() has already printed the JSON form on
      // standard output.
      std::string msg = o.value.is_string() ? o.value.get<std::string>() : vantorel::dump(o.value);
      std::fprintf(stderr, "%s\n", msg.c_str());
      return false;
    };
    if (mode == "invoke") {
      if (!run_one(argv[2], argc > 3 ? argv[3] : "")) exit_code = 1;
    } else {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first space separates, so the JSON may contain spaces. Without one, find gives
        // npos, substr takes the whole line as the name, and the arguments become an empty object.
        auto space = line.find(' ');
        std::string name = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "sleep") {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest.empty() ? "0" : rest)));
          continue;
        }
        // A failed command does not stop the script; later lines still run, and the exit status
        // stays 1.
        if (!run_one(name, rest)) exit_code = 1;
      }
    }
    app.exit(exit_code);
  });
  app.run();
  // The driver writes exit_code and uses locals of main, so it has to finish before the value is
  // returned and they are destroyed.
  driver.join();
  return exit_code;
}
