/*
 * Builds the tables of commands that pages can call, one Plugin per factory function, each mapping
 * a full command name to a handler. A handler checks its arguments with need(), finds its target
 * (the calling window, the backend or a store) and answers through the Responder, either directly
 * or from a dialog's callback. Helpers that return false, null or an empty optional have already
 * rejected the call, so the handler just returns. Only the store commands share state among
 * themselves: a table that turns the numbers held by pages into open store files.
 */
#include "framework/plugins.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "framework/updater.h"

namespace fw {

namespace {

using vantorel::Json;

// The plugin's own argument errors read like the dispatcher's.
bool need(const InvokeRequest& r, const char* key, Json::value_t type, const Responder& resp) {
  // Tests for an object first, since looking up a key only makes sense there. After a true result
  // the handler may read the key without further checks.
  if (!r.args.is_object() || !r.args.contains(key)) {
    resp.reject("command " + r.command + " missing required key " + key);
    return false;
  }
  const Json& v = r.args[key];
  // JSON numbers have several stored types, so an exact type match is too strict. A width of 800
  // is held as an integer yet must pass as number_float, and a parsed rid of 5 is held as unsigned
  // yet must pass as number_integer. A rid of 5.0 is refused.
  bool ok = v.type() == type ||
            (type == Json::value_t::number_float && v.is_number()) ||
            (type == Json::value_t::number_integer && v.is_number_integer());
  if (!ok) {
    resp.reject(std::string("invalid args `") + key + "` for command `" + r.command +
                "`: invalid type: " + vantorel::json_kind(v));
    return false;
  }
  return true;
}

// For optional arguments: a value of the wrong type counts as absent and does not fail the call.
std::string str_or(const Json& args, const char* key, const std::string& fallback = "") {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// Window commands act on the window that made the call, whose label the framework fills in, so a
// page cannot name another window here. The window may have closed since, hence the null case.
Window* caller(App& app, const InvokeRequest& r, const Responder& resp) {
  Window* w = app.window(r.window);
  if (!w) resp.reject("window not found");
  return w;
}

void answer(const Responder& resp, const vantorel::VoidResult& s) {
  if (s.ok()) resp.resolve(nullptr);
  else resp.reject(s.error());
}

}  // namespace

// Matches the whole text, with * standing for any run of characters, including none and including
// slashes; every other character stands for itself. It remembers just the latest star, which is
// enough because an earlier star never needs to take more once a later one has been reached.
bool glob_match(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing. Its place and the text position are kept so that a later
      // mismatch can come back here.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Lets the last star take one more character and tries again. For "a*c" and "abcc", the star
      // takes "b", then the first "c" matches but text is left over, so the star grows to "bc" and
      // the final "c" ends the match.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the match holds only if nothing but stars was left in the pattern:
  // "ab*" matches "ab", "abc" does not.
  return p == pattern.size();
}

Plugin event_plugin() {
  Plugin p{"event", {}, {}};
  p.commands["plugin:event|listen"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "event", Json::value_t::string, resp)) return;
    app.event_bus().listen(r.window, r.args["event"].get<std::string>());
    resp.resolve(nullptr);
    // Comes after both the registration and the answer, so the window is already on the event bus
    // when the app is told that it listens.
    app.listening(r.window, r.args["event"].get<std::string>());
  };
  p.commands["plugin:event|unlisten"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "event", Json::value_t::string, resp)) return;
    app.event_bus().unlisten(r.window, r.args["event"].get<std::string>());
    resp.resolve(nullptr);
  };
  p.commands["plugin:event|emit"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "event", Json::value_t::string, resp)) return;
    const auto event = r.args["event"].get<std::string>();
    // The backend is told which window painted, and the event still goes out to listeners like any
    // other.
    if (event == kPagePaintedEvent) app.backend().page_painted(r.window);
    // An event sent without a payload reaches its listeners with null.
    app.emit(event, r.args.value("payload", Json(nullptr)));
    resp.resolve(nullptr);
  };
  p.commands["plugin:event|emit_to"] = [](App& app, const InvokeRequest& r, Responder resp) {
    // The || stops at the first missing key, so the error names the target when both are absent.
    if (!need(r, "target", Json::value_t::string, resp) || !need(r, "event", Json::value_t::string, resp)) return;
    app.emit_to(r.args["target"].get<std::string>(), r.args["event"].get<std::string>(),
                r.args.value("payload", Json(nullptr)));
    resp.resolve(nullptr);
  };
  return p;
}

Plugin window_plugin() {
  Plugin p{"window", {}, {}};
  p.commands["plugin:window|hide"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (auto* w = caller(app, r, resp)) answer(resp, w->hide());
  };
  p.commands["plugin:window|inner_size"] = [](App& app, const InvokeRequest& r, Responder resp) {
    auto* w = caller(app, r, resp);
    if (!w) return;
    auto s = w->inner_size();
    if (!s) return resp.reject(s.error());
    resp.resolve(Json{{"width", s->width}, {"height", s->height}});
  };
  p.commands["plugin:window|outer_position"] = [](App& app, const InvokeRequest& r, Responder resp) {
    auto* w = caller(app, r, resp);
    if (!w) return;
    auto s = w->outer_position();
    if (!s) return resp.reject(s.error());
    resp.resolve(Json{{"x", s->x}, {"y", s->y}});
  };
  p.commands["plugin:window|scale_factor"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (auto* w = caller(app, r, resp)) resp.resolve(w->scale_factor());
  };
  // {width, height} in logical pixels.
  p.commands["plugin:window|set_size"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "width", Json::value_t::number_float, resp) || !need(r, "height", Json::value_t::number_float, resp))
      return;
    double wd = r.args["width"].get<double>(), ht = r.args["height"].get<double>();
    // The finite test is needed beside the sign test: a comparison with NaN is false, so NaN would
    // pass as not negative. Zero is accepted here, and any minimum is left to the window.
    if (!std::isfinite(wd) || !std::isfinite(ht) || wd < 0 || ht < 0) return resp.reject("invalid window size");
    if (auto* w = caller(app, r, resp)) answer(resp, w->set_size(wd, ht));
  };
  p.commands["plugin:window|start_dragging"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (auto* w = caller(app, r, resp)) answer(resp, w->start_dragging());
  };
  p.commands["plugin:window|start_resize_dragging"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "direction", Json::value_t::string, resp)) return;
    if (auto* w = caller(app, r, resp)) answer(resp, w->start_resize_dragging(r.args["direction"].get<std::string>()));
  };
  return p;
}

Plugin app_plugin() {
  Plugin p{"app", {}, {}};
  p.commands["plugin:app|version"] = [](App& app, const InvokeRequest&, Responder resp) {
    resp.resolve(app.context().version);
  };
  return p;
}

Plugin opener_plugin(PathScope reveal_scope) {
  Plugin p{"opener", {}, {}};
  p.commands["plugin:opener|open_url"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "url", Json::value_t::string, resp)) return;
    std::string url = r.args["url"].get<std::string>();
    bool allowed = false;
    // One matching pattern is enough, and an empty scope allows no address at all.
    for (const auto& pattern : app.context().opener_scope) allowed = allowed || glob_match(pattern, url);
    if (!allowed) return resp.reject("Not allowed to open url " + url);
    answer(resp, app.backend().open_uri(url));
  };
  p.commands["plugin:opener|reveal_item_in_dir"] = [reveal_scope](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "path", Json::value_t::string, resp)) return;
    std::string path = r.args["path"].get<std::string>();
    // The scope may refuse the path or hand back another one, and what it returned is what gets
    // revealed. Without a scope the page's path is used as it came.
    if (reveal_scope) {
      auto admitted = reveal_scope(app, path);
      if (!admitted) return resp.reject(admitted.error());
      path = *admitted;
    }
    answer(resp, app.backend().reveal_path(path));
  };
  return p;
}

Plugin dialog_plugin() {
  Plugin p{"dialog", {}, {}};
  p.commands["plugin:dialog|message"] = [](App& app, const InvokeRequest& r, Responder resp) {
    if (!need(r, "message", Json::value_t::string, resp)) return;
    // The call stays open until the dialog reports that it is done. The lambda's copy of the
    // Responder shares its state with the original, so it can still answer after this handler has
    // returned.
    app.backend().message_dialog(str_or(r.args, "title"), r.args["message"].get<std::string>(),
                                 str_or(r.args, "kind", "info"), [resp] { resp.resolve(true); });
  };
  // Open and save share one handler and differ in the captured flag, which is set here and not
  // read from the page's options.
  auto file = [](bool save) {
    return [save](App& app, const InvokeRequest& r, Responder resp) {
      const Json opts = r.args.is_object() ? r.args.value("options", Json::object()) : Json::object();
      FileDialogOptions o;
      o.save = save;
      o.directory = opts.value("directory", false);
      o.multiple = opts.value("multiple", false);
      o.title = opts.value("title", std::string());
      o.default_path = opts.value("defaultPath", std::string());
      if (opts.contains("filters") && opts["filters"].is_array())
        for (const auto& f : opts["filters"]) {
          std::vector<std::string> ext;
          // Entries that are not strings are skipped, so ["png", 7] becomes just "png".
          for (const auto& e : f.value("extensions", Json::array()))
            if (e.is_string()) ext.push_back(e.get<std::string>());
          o.filters.emplace_back(f.value("name", std::string()), ext);
        }
      // The shape of the answer depends on this flag: a list of paths when several may be chosen,
      // even if one was picked, otherwise a single string. A save dialog always gives a string,
      // whatever the page asked for, and a cancelled dialog gives null.
      bool multiple = o.multiple && !save;
      app.backend().file_dialog(o, [resp, multiple](std::optional<std::vector<std::string>> paths) {
        if (!paths || paths->empty()) return resp.resolve(nullptr);
        if (multiple) return resp.resolve(Json(*paths));
        resp.resolve(paths->front());
      });
    };
  };
  p.commands["plugin:dialog|open"] = file(false);
  p.commands["plugin:dialog|save"] = file(true);
  return p;
}

Plugin process_plugin() {
  Plugin p{"process", {}, {}};
  p.commands["plugin:process|exit"] = [](App& app, const InvokeRequest& r, Responder resp) {
    // A missing code, or one that is not an integer, means 0. The call is then answered before the
    // exit is requested.
    int code = r.args.is_object() && r.args.contains("code") && r.args["code"].is_number_integer()
                   ? r.args["code"].get<int>()
                   : 0;
    resp.resolve(nullptr);
    app.exit(code);
  };
  // The program's path is taken now: an installed update replaces the folder
  // it runs from, after which /proc/self/exe names the old, removed copy.
  p.commands["plugin:process|restart"] = [program = installed_program().string()](App& app, const InvokeRequest&,
                                                                                  Responder resp) {
    // The new process starts once this one has finished its exit path.
    resp.resolve(nullptr);
    app.run_on_main([&app, program] {
      // Static because atexit takes a plain function pointer, so the handler cannot capture the
      // path. It is constructed before the handler is registered, and exit undoes these in reverse
      // order, so the string still exists when the handler reads it.
      static std::string exe_path;
      exe_path = program;
      std::atexit([] {
        if (exe_path.empty()) return;
        // The child turns into the new program while the parent goes on exiting. If the exec
        // fails, the child leaves through _exit, which skips the exit handlers that it inherited
        // from the parent.
        if (::fork() == 0) {
          ::execl(exe_path.c_str(), exe_path.c_str(), static_cast<char*>(nullptr));
          ::_exit(127);
        }
      });
      app.exit(0);
    });
  };
  return p;
}

Plugin store_plugin(std::set<std::string> page_files) {
  struct Rids {
    std::mutex mu;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::shared_ptr<StoreFile>> files;
  };
  // Held by shared pointer because the factory returns long before its handlers run; each handler
  // that needs the table keeps it alive. Entries are not removed, so a number stays valid for as
  // long as the table exists.
  auto rids = std::make_shared<Rids>();
  Plugin p{"store", {}, {}};

  auto open = [rids, page_files](bool load) {
    return [rids, page_files, load](App& app, const InvokeRequest& r, Responder resp) {
      if (!need(r, "path", Json::value_t::string, resp)) return;
      std::string path = r.args["path"].get<std::string>();
      // Checked before the stores are touched, so a name outside the set is neither looked up nor
      // opened.
      if (!page_files.count(path)) return resp.reject("store `" + path + "` is not available to pages");
      // get_store asks only for a store that is already open and answers null otherwise, where
      // load goes on to open it.
      if (!load && !app.stores().find(path)) return resp.resolve(nullptr);
      auto file = app.stores().open(path);
      // A file that exists but cannot be read must not look like an empty store.
      if (load && !file->loaded_ok()) return resp.reject(path + ": " + file->load_error());
      std::lock_guard lk(rids->mu);
      // A store that already has a number gets the same one again: loading A, B and A gives 1, 2
      // and 1. The search and the insertion share one lock, so two calls at once cannot give one
      // file two numbers.
      for (const auto& [rid, f] : rids->files)
        if (f == file) return resp.resolve(rid);
      auto rid = rids->next++;
      rids->files[rid] = file;
      resp.resolve(rid);
    };
  };
  p.commands["plugin:store|load"] = open(true);
  p.commands["plugin:store|get_store"] = open(false);

  using Op = std::function<void(StoreFile&, const InvokeRequest&, const Responder&)>;
  // Wraps a store operation with the lookup of its rid, so the operations below receive an open
  // file and need no check for it.
  auto with = [rids](Op op) {
    return [rids, op](App&, const InvokeRequest& r, Responder resp) {
      if (!need(r, "rid", Json::value_t::number_integer, resp)) return;
      std::shared_ptr<StoreFile> file;
      {
        std::lock_guard lk(rids->mu);
        // A negative rid wraps to a huge unsigned value, -1 to 18446744073709551615, finds no
        // entry and is rejected below with the number as the page sent it.
        auto it = rids->files.find(r.args["rid"].get<std::uint64_t>());
        if (it != rids->files.end()) file = it->second;
      }
      if (!file) return resp.reject("The resource id " + r.args["rid"].dump() + " is invalid.");
      // Called after the lock is released, so a slow read or write of one store does not hold up
      // lookups for others. The shared pointer keeps the file alive meanwhile.
      op(*file, r, resp);
    };
  };
  auto key_of = [](const InvokeRequest& r, const Responder& resp) -> std::optional<std::string> {
    if (!need(r, "key", Json::value_t::string, resp)) return std::nullopt;
    return r.args["key"].get<std::string>();
  };
  p.commands["plugin:store|get"] = with([key_of](StoreFile& f, const InvokeRequest& r, const Responder& resp) {
    auto key = key_of(r, resp);
    if (!key) return;
    auto v = f.get(*key);
    // The second element tells a stored null from a missing key: [null, true] against [null,
    // false].
    resp.resolve(Json::array({v ? *v : Json(nullptr), v.has_value()}));
  });
  p.commands["plugin:store|set"] = with([key_of](StoreFile& f, const InvokeRequest& r, const Responder& resp) {
    auto key = key_of(r, resp);
    if (!key) return;
    // Leaving out the value stores null under the key; it does not remove the key.
    answer(resp, f.set(*key, r.args.value("value", Json(nullptr))));
  });
  p.commands["plugin:store|has"] = with([key_of](StoreFile& f, const InvokeRequest& r, const Responder& resp) {
    if (auto key = key_of(r, resp)) resp.resolve(f.has(*key));
  });
  p.commands["plugin:store|delete"] = with([key_of](StoreFile& f, const InvokeRequest& r, const Responder& resp) {
    auto key = key_of(r, resp);
    if (!key) return;
    auto removed = f.remove(*key);
    if (!removed) return resp.reject(removed.error());
    resp.resolve(*removed);
  });
  p.commands["plugin:store|clear"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    if (auto cleared = f.clear(); !cleared) return resp.reject(cleared.error());
    resp.resolve(nullptr);
  });
  // Copies the handler registered just above, so it must stay after that line.
  p.commands["plugin:store|reset"] = p.commands["plugin:store|clear"];
  p.commands["plugin:store|keys"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    resp.resolve(Json(f.keys()));
  });
  p.commands["plugin:store|values"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    // The copy must outlive the loop: items() of a temporary refers to a destroyed object.
    const Json data = f.snapshot();
    Json out = Json::array();
    for (const auto& [k, v] : data.items()) out.push_back(v);
    resp.resolve(out);
  });
  p.commands["plugin:store|entries"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    const Json data = f.snapshot();
    Json out = Json::array();
    // Pairs keep each key beside its value: {"a": 1, "b": 2} gives [["a", 1], ["b", 2]], where
    // values gives [1, 2].
    for (const auto& [k, v] : data.items()) out.push_back(Json::array({k, v}));
    resp.resolve(out);
  });
  p.commands["plugin:store|length"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    resp.resolve(f.keys().size());
  });
  p.commands["plugin:store|reload"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    answer(resp, f.reload());
  });
  p.commands["plugin:store|save"] = with([](StoreFile& f, const InvokeRequest&, const Responder& resp) {
    answer(resp, f.save());
  });
  return p;
}

}  // namespace fw
