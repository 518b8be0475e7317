/*
 * Keeps one browser window on the job site signed in and runs operations there through a script
 * agent. A call makes sure the window exists, polls until a site document is ready, starts the
 * operation under a fresh request id, then polls for that id's result. It waits on a blocking-pool
 * thread and hands window work to the main thread, so it must not run on the main thread itself.
 * Answers return through promises with time limits, so a silent page ends in an error instead of a
 * hang. Logging out deletes the session cookies of the same window and then asks it to close.
 */
#include "commands/hh/hh.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "framework/window.h"
#include "lib/dispatcher.h"
#include "util/url.h"

extern "C" {
// agent_script reads this up to the first zero byte, so the array must end in one.
extern const char vantorel_hh_agent[];
}

namespace vantorel::hh {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The agent runs in a script world of its own: the site's scripts share the
// document with it but can neither read its results nor stand in for it.
constexpr const char* kAgentWorld = "vantorel-hh-agent";

// Yields the address, then the state; `call` checks for exactly this two-element shape.
constexpr const char* kReadyScript = "[location.href, document.readyState]";
constexpr auto kReadyPoll = 400ms;
constexpr auto kTakePoll = 250ms;
// Cookie listing and deletion are answered by the web view's network side;
// a bound keeps a lost answer from holding the command for ever.
constexpr auto kCookieWait = 30s;

// The length test demands at least one character before the dot and keeps both index computations
// in range. For the domain example.org, "a.example.org" passes, while ".example.org" is too short
// and "badexample.org" has no dot at the boundary.
bool ends_with_dot_domain(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_id_host(std::string_view host) { return host == id_host() || ends_with_dot_domain(host, id_host()); }

std::string first_page() { return "https://" + site_host() + "/applicant/resumes"; }
// The backurl value is the percent-encoded path of first_page, so signing in leads back to the
// same page; change the two together.
std::string login_page() { return "https://" + site_host() + "/account/login?backurl=%2Fapplicant%2Fresumes"; }

// Generic values leave the program with their keys in ascending byte order.
Json sorted(const Json& v) {
  // Array elements keep their positions, since order carries meaning there; only objects inside
  // them are reordered.
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  // Inserting in sorted order gives ordered output even where the object type remembers insertion
  // order.
  for (const auto& k : keys) out[k] = sorted(v.at(k));
  return out;
}

// Outcomes the caller can act on travel as an ordinary value with ok false, while err() is kept
// for calls that could not be carried out.
Json failure(const char* code, const char* message) {
  return Json{{"code", code}, {"message", message}, {"ok", false}};
}

// Waits on the main thread's answer to a callback-style window call.
template <class T>
Result<T> wait_answer(std::future<Result<T>>& f, std::chrono::milliseconds limit, const char* lost) {
  // Giving up here only abandons the future: the callback must own its promise, because it may
  // still answer later.
  if (f.wait_for(limit) != std::future_status::ready) return err(lost);
  return f.get();
}

// Ids are unique across concurrent calls, so one call's take never collects another's result.
std::atomic<std::uint64_t> next_request_id{1};

// An address that does not parse or has no host gives false. A sign-in host outside the site's
// domain does not count either, so `call` goes on waiting while the window stands there.
bool on_site(const std::string& url) {
  auto u = parse_url(url);
  return u && u->has_host() && is_hh_host(u->host);
}

}  // namespace

// Built once on first use; the reference stays valid while the program runs.
const std::string& site_host() {
  static const std::string host = VANTOREL_SITE_HOST;
  return host;
}

const std::string& id_host() {
  static const std::string host = VANTOREL_SITE_ID_HOST;
  return host;
}

bool is_hh_host(std::string_view host) { return host == site_host() || ends_with_dot_domain(host, site_host()); }

bool allow_navigation(const std::string& url) {
  auto u = parse_url(url);
  if (!u || u->scheme != "https" || !u->has_host()) return false;
  return is_hh_host(u->host) || is_id_host(u->host);
}

// Cookie domains often start with a dot. Without stripping it, ".example.org" would equal neither
// the domain nor a subdomain of it and the cookie would survive a logout.
bool is_session_cookie_domain(std::string_view domain) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return is_hh_host(domain) || is_id_host(domain);
}

fw::WindowConfig window_config(bool show) {
  fw::WindowConfig c;
  c.label = kLabel;
  c.url = first_page();
  c.title = site_host() + " — Ванторел";
  c.width = 1100;
  c.height = 820;
  c.min_width = 420;
  c.min_height = 520;
  c.center = true;
  c.content_protected = true;
  c.visible = show;
  // Focus follows visibility, so a window that `call` creates in the background does not ask for
  // the keyboard.
  c.focus = show;
  c.remote = true;
  return c;
}

// With `show` false an existing window is left as it is, visible or hidden; this never hides one.
Result<fw::Window*> window(fw::App& app, bool show) {
  if (fw::Window* w = app.window(kLabel)) {
    if (show) {
      (void)w->show();
      // Presenting a window also brings it back from the minimised state.
      (void)w->focus();
    }
    return w;
  }
  // Checked before creation, so an unusable host setting gives a readable error and no window.
  auto first = parse_url(first_page());
  if (!first) return err("url: " + first.error());
  auto created = app.create_window(window_config(show));
  if (!created) return err(created.error());
  (*created)->set_navigation_filter(allow_navigation);
  return *created;
}

std::chrono::milliseconds call_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return 45000ms;
  // Clamping happens while the value is still unsigned, so a huge number cannot overflow the
  // signed duration: 1000 becomes 5000 and 300000 becomes 120000.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 5000, 120000));
}

// The match is exact and case-sensitive. A new agent operation must be listed here too, or `call`
// refuses it before touching the window.
bool is_operation(std::string_view op) {
  static const char* ops[] = {"status", "search", "vacancy", "resume", "preflight", "apply"};
  return std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return op == o; });
}

const std::string& agent_script() {
  static const std::string script = [] {
    std::string s = vantorel_hh_agent;
    const std::string placeholder = "__VANTOREL_SITE_HOST__";
    // The host goes in as a JSON string with its quotes, so the placeholder must stand unquoted in
    // the agent text. The search resumes at the start of the inserted text, which therefore must
    // not contain the placeholder.
    for (auto pos = s.find(placeholder); pos != std::string::npos; pos = s.find(placeholder, pos))
      s.replace(pos, placeholder.size(), Json(site_host()).dump());
    return s;
  }();
  return script;
}

// The agent text goes in front of every start, so a freshly loaded document has it too. The
// newline and semicolon keep its last line from swallowing the call, and `op` is dumped as JSON to
// become a quoted literal. Without the agent object the script yields false.
std::string start_script(std::uint64_t id, const std::string& op, const Json& args) {
  std::string args_text;
  try {
    args_text = args.dump();
  } catch (const std::exception&) {
    // Dumping throws on text that is not valid UTF-8; the operation then starts with empty
    // arguments.
    args_text = "{}";
  }
  return agent_script() + "\n;(window.__vlh ? window.__vlh.start(" + std::to_string(id) + ", " + Json(op).dump() +
         ", " + args_text + ") : false)";
}

// The agent object lives in the document, so its absence means the page was replaced after the
// start; `call` turns `gone` into a "navigated" failure.
std::string take_script(std::uint64_t id) {
  return "window.__vlh ? window.__vlh.take(" + std::to_string(id) + ") : { gone: true }";
}

Result<Json> eval_value(fw::App& app, const std::string& script, std::chrono::milliseconds limit) {
  // The answer is given once: by the page's callback, or as "dropped" when the
  // callback goes away unanswered (the window or the loop went first).
  struct Answer {
    std::promise<Result<Json>> promise;
    std::atomic<bool> given{false};
    void give(Result<Json> r) {
      // The first answer wins; a second set_value on the same promise would throw.
      if (!given.exchange(true)) promise.set_value(std::move(r));
    }
  };
  struct DropGuard {
    explicit DropGuard(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    // Runs when the last copy of the guard goes, and changes nothing if an answer was already
    // given.
    ~DropGuard() { answer->give(err("hh_eval_dropped")); }
    std::shared_ptr<Answer> answer;
  };
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  auto guard = std::make_shared<DropGuard>(answer);
  // The script is captured by value because this closure may run after the waiting caller has
  // timed out and returned.
  app.run_on_main([&app, script, guard]() mutable {
    fw::Window* w = app.window(kLabel);
    if (!w) return guard->answer->give(err("window not found"));
    w->eval_in_world(kAgentWorld, script, [guard](Result<Json> r) { guard->answer->give(std::move(r)); });
  });
  // Without this reset, the local copy would keep the guard alive during the wait, and a dropped
  // callback would show up only as a time-out.
  guard.reset();
  if (future.wait_for(limit) != std::future_status::ready) return err("hh_eval_timeout");
  return future.get();
}

Result<Json> call(fw::App& app, const std::string& op, const Json& args, std::optional<std::uint64_t> timeout_ms) {
  if (!is_operation(op)) return err("unknown op " + op);
  // One deadline covers both loading and the operation. It is tested only between evaluations, so
  // the call can overrun it by one evaluation's wait.
  const auto deadline = Clock::now() + call_timeout(timeout_ms);

  VoidResult opened;
  app.run_on_main_sync([&] {
    auto w = window(app, false);
    if (!w) opened = err(w.error());
  });
  if (!opened) return err(opened.error());

  for (;;) {
    std::string url;
    // Stays false if the closure was not run, which tells a stopped main loop from a window
    // without an address.
    bool loop_runs = false;
    app.run_on_main_sync([&] {
      loop_runs = true;
      if (fw::Window* w = app.window(kLabel)) url = w->url();
    });
    // The application is ending: no page will load any more.
    if (!loop_runs) return err("hh_not_loaded");
    if (on_site(url)) {
      // The web view names a new address as soon as its load starts, while the
      // previous document (at first an empty one, already "complete") still
      // answers: the document's own address must be a site page too.
      auto page = eval_value(app, kReadyScript);
      if (page && page->is_array() && page->size() == 2 && (*page)[0].is_string() &&
          on_site((*page)[0].get<std::string>()) && ((*page)[1] == "complete" || (*page)[1] == "interactive"))
        break;
    }
    if (Clock::now() > deadline) return err("hh_not_loaded");
    std::this_thread::sleep_for(kReadyPoll);
  }

  // Taken only after the page is ready; the same id ties the start to every later take.
  const std::uint64_t id = next_request_id.fetch_add(1);
  auto started = eval_value(app, start_script(id, op, args));
  if (!started) return err(started.error());
  if (*started != true) return failure("not_hh_page", "Окно hh стоит не на странице hh");

  for (;;) {
    std::this_thread::sleep_for(kTakePoll);
    auto taken = eval_value(app, take_script(id));
    if (!taken) return err(taken.error());
    const Json& v = *taken;
    if (v.is_object() && v.contains("pending") && v["pending"] == true) {
      // Tested only while the result is pending, so a result that arrives late is still returned.
      if (Clock::now() > deadline) return failure("timeout", "hh не ответил вовремя");
      continue;
    }
    if (v.is_object() && v.contains("gone") && v["gone"] == true)
      return failure("navigated", "Страница hh перезагрузилась, повторим");
    return sorted(v);
  }
}

namespace {

Result<Json> open(fw::App& app, bool show, bool login) {
  VoidResult outcome;
  app.run_on_main_sync([&] {
    auto w = window(app, show);
    if (!w) {
      outcome = err(w.error());
      return;
    }
    // An existing window is sent to the sign-in page too, whatever it was showing.
    if (login) outcome = (*w)->navigate(login_page());
  });
  if (!outcome) return err(outcome.error());
  return Json();
}

Result<Json> logout(fw::App& app) {
  // Shared with the callback, which may answer after the wait below has timed out and this
  // function has returned.
  auto listed = std::make_shared<std::promise<Result<std::vector<fw::Cookie>>>>();
  auto listed_f = listed->get_future();
  VoidResult opened;
  app.run_on_main_sync([&] {
    auto w = window(app, false);
    if (!w) {
      opened = err(w.error());
      return;
    }
    (*w)->cookies([listed](Result<std::vector<fw::Cookie>> r) { listed->set_value(std::move(r)); });
  });
  if (!opened) return err(opened.error());
  auto cookies = wait_answer(listed_f, kCookieWait, "cookies could not be listed");
  if (!cookies) return err(cookies.error());

  std::vector<fw::Cookie> doomed;
  for (const auto& c : *cookies)
    if (is_session_cookie_domain(c.domain)) doomed.push_back(c);
  // With nothing to delete no callback would ever complete the count, and the wait would last its
  // full 30 seconds.
  if (!doomed.empty()) {
    // Failed deletions are let go; waiting for all of them means the session
    // is over when the command answers.
    struct Left {
      std::promise<void> done;
      std::atomic<std::size_t> count;
    };
    auto left = std::make_shared<Left>();
    // Set before any deletion starts. With three cookies the callbacks read 3, 2 and 1, and the
    // one that reads 1 completes the promise.
    left->count = doomed.size();
    auto done = left->done.get_future();
    app.run_on_main([&app, doomed, left] {
      fw::Window* w = app.window(kLabel);
      // If the window has gone, each cookie is counted as finished at once, so the waiting thread
      // is still released.
      for (const auto& c : doomed) {
        auto finished = [left](VoidResult) {
          if (left->count.fetch_sub(1) == 1) left->done.set_value();
        };
        if (w) w->delete_cookie(c, finished);
        else finished(VoidResult{});
      }
    });
    (void)done.wait_for(kCookieWait);
  }

  app.run_on_main_sync([&] {
    // A close request: the window's close rule hides it and keeps it alive.
    if (fw::Window* w = app.window(kLabel))
      if (!app.window_event(*w, fw::WindowEvent::close_requested)) (void)w->close();
  });
  return Json();
}

}  // namespace

void register_hh_commands(Dispatcher& d) {
  Binding open_b;
  open_b.runner = Runner::blocking_pool;
  open_b.handler = [](CommandCall& c) {
    return open(c.app, c.args.boolean("show"), c.args.opt_bool("login").value_or(false));
  };
  d.bind("hh_open", open_b);

  d.bind("hh_visible", {[](CommandCall& c) -> Result<Json> {
           fw::Window* w = c.app.window(kLabel);
           if (!w) return Json(false);
           // A failed visibility query is answered as not visible.
           auto visible = w->is_visible();
           return Json(visible.ok() && *visible);
         }});

  d.bind("hh_hide", {[](CommandCall& c) -> Result<Json> {
           if (fw::Window* w = c.app.window(kLabel)) (void)w->hide();
           return Json();
         }});

  Binding logout_b;
  logout_b.runner = Runner::blocking_pool;
  logout_b.handler = [](CommandCall& c) { return logout(c.app); };
  d.bind("hh_logout", logout_b);

  // Polls the page for up to the call's deadline plus one evaluation's wait.
  Binding call_b;
  // `call` sleeps and waits for the main thread; run there, it would block the thread that has to
  // answer it.
  call_b.runner = Runner::blocking_pool;
  call_b.handler = [](CommandCall& c) {
    return call(c.app, c.args.str("op"), c.args.json("args"), c.args.opt_u64("timeoutMs"));
  };
  d.bind("hh_call", call_b);
}

}  // namespace vantorel::hh
