#include "framework/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/gtk/randr_monitors.h"
#include "util/base64.h"

extern "C" {
extern const char vantorel_ipc_script[];
}

namespace fw {

using vantorel::err;

struct GtkBackend::Impl {
  App* app = nullptr;
  std::mutex mu;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  bool shown_page_seen = false;  // only the first shown app page holds the hidden ones back
  std::atomic<std::thread::id> main{};
  std::atomic<int> code{0};
  WebKitWebContext* app_context = nullptr;
  WebKitWebContext* remote_context = nullptr;
  WebKitWebView* first_view = nullptr;  // later app views share its web process
  // The app views share one web process, whose main thread runs every page's
  // scripts in turn: hidden windows load their pages only once the first shown
  // page has painted its first frame (it emits kPagePaintedEvent), so the
  // user's window is not kept waiting behind them. A page that never says so
  // releases them kPagePaintedWaitMs after it has loaded; one that fails to
  // load or goes away releases them at once, and a hidden window that is shown
  // or focused meanwhile loads its own page at once.
  WebKitWebView* shown_view = nullptr;
  std::string shown_label;
  guint painted_wait = 0;
  unsigned painted_wait_ms = kPagePaintedWaitMs;
  struct DeferredLoad {
    WebKitWebView* view;
    std::string url;
  };
  std::vector<DeferredLoad> deferred_loads;

  ~Impl() {
    if (painted_wait) g_source_remove(painted_wait);
    if (shown_view) {
      g_signal_handlers_disconnect_by_data(shown_view, this);
      g_object_weak_unref(G_OBJECT(shown_view), on_shown_page_gone, this);
    }
    for (auto& d : deferred_loads) g_object_unref(d.view);
  }

  bool holding_hidden_pages() const { return shown_view != nullptr; }

  void load_when_shown_page_painted(WebKitWebView* view, std::string url) {
    deferred_loads.push_back({WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(url)});
  }

  void watch_shown_page(WebKitWebView* view, const std::string& label) {
    shown_view = view;
    shown_label = label;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_shown_page_load), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_shown_page_failed), this);
    g_object_weak_ref(G_OBJECT(view), on_shown_page_gone, this);
  }

  static void on_shown_page_gone(gpointer data, GObject*) {
    auto* self = static_cast<Impl*>(data);
    self->shown_view = nullptr;  // already going: nothing to disconnect
    self->flush_deferred_loads();
  }

  static void on_shown_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->painted_wait) return;
    self->painted_wait = g_timeout_add(self->painted_wait_ms, on_painted_wait_over, self);
  }

  static gboolean on_shown_page_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    static_cast<Impl*>(data)->flush_deferred_loads();
    return FALSE;
  }

  static gboolean on_painted_wait_over(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->painted_wait = 0;
    self->flush_deferred_loads();
    return G_SOURCE_REMOVE;
  }

  void page_painted(const std::string& label) {
    if (holding_hidden_pages() && label == shown_label) flush_deferred_loads();
  }

  // A hidden window about to be seen loads its page now, ahead of the others;
  // one that goes away first never loads it.
  void load_now(WebKitWebView* view, bool load = true) {
    auto it = std::find_if(deferred_loads.begin(), deferred_loads.end(), [&](const auto& d) { return d.view == view; });
    if (it == deferred_loads.end()) return;
    DeferredLoad d = std::move(*it);
    deferred_loads.erase(it);
    if (load) realize_and_load(d.view, d.url);
    g_object_unref(d.view);
  }

  // A held window is realized only with its page: realizing a transparent window's view sets up
  // its composited drawing in the shared web process, which would otherwise run ahead of the
  // shown page's own start. Realized, a hidden window's page loads and runs all the same.
  static void realize_and_load(WebKitWebView* view, const std::string& url) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) gtk_widget_realize(top);
    webkit_web_view_load_uri(view, url.c_str());
  }

  void flush_deferred_loads() {
    if (painted_wait) {
      g_source_remove(painted_wait);
      painted_wait = 0;
    }
    if (shown_view) {
      g_signal_handlers_disconnect_by_data(shown_view, this);
      g_object_weak_unref(G_OBJECT(shown_view), on_shown_page_gone, this);
      shown_view = nullptr;
    }
    auto loads = std::move(deferred_loads);
    deferred_loads.clear();
    for (auto& d : loads) {
      realize_and_load(d.view, d.url);
      g_object_unref(d.view);
    }
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(self->mu);
      batch.swap(self->queue);
      self->drain_scheduled = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  void post(std::function<void()> task) {
    bool schedule = false;
    {
      std::lock_guard lk(mu);
      queue.push_back(std::move(task));
      if (!drain_scheduled) drain_scheduled = schedule = true;
    }
    // An idle source always runs on the loop's thread (invoke would run it here when the loop is idle).
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }

  void ensure_app_context();
  WebKitWebContext* ensure_remote_context();
};

namespace {

std::string window_script(const std::string& label) {
  std::string script = vantorel_ipc_script;
  const std::string placeholder = "__VANTOREL_LABEL__";
  auto pos = script.find(placeholder);
  if (pos != std::string::npos) script.replace(pos, placeholder.size(), vantorel::Json(label).dump());
  return script;
}

bool on_app_origin(const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  std::string prefix = std::string(kAppOrigin) + "/";
  return u.rfind(prefix, 0) == 0 || u == kAppOrigin;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = impl->app ? serve_asset(impl->app->context(), path ? path : "/") : std::nullopt;
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void GtkBackend::Impl::ensure_app_context() {
  if (app_context) return;
  app_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(app_context, kAppScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(app_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  webkit_web_context_set_cache_model(app_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebContext* GtkBackend::Impl::ensure_remote_context() {
  if (remote_context) return remote_context;
  // Remote pages keep their cookies and storage apart from the app's own views.
  std::string base = app ? (app->paths().data_dir / "webview-remote").string() : std::string();
  WebKitWebsiteDataManager* dm =
      base.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(),
                                                     "base-cache-directory", (base + "/cache").c_str(), nullptr);
  remote_context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  return remote_context;
}

namespace {

class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(App& app, GtkBackend::Impl& backend, const WindowConfig& c) : app_(app), backend_(backend), config_(c) {
    protected_ = c.content_protected;
  }
  ~GtkWindowImpl() override {
    if (view_) backend_.load_now(view_, false);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      if (view_) g_signal_handlers_disconnect_by_data(view_, this);
      if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
      GtkWidget* w = window_;
      window_ = nullptr;
      if (!destroyed_) gtk_widget_destroy(w);
    }
    if (ucm_) g_object_unref(ucm_);
  }

  VoidResult init() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, config_.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(config_.width), static_cast<int>(config_.height));
    gtk_window_set_resizable(win, config_.resizable);
    gtk_window_set_decorated(win, config_.decorations);
    gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
    gtk_window_set_keep_above(win, config_.always_on_top);
    gtk_window_set_accept_focus(win, config_.focusable);
    gtk_window_set_focus_on_map(win, config_.focus);
    if (config_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (config_.min_width || config_.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(config_.min_width.value_or(0));
      hints.min_height = static_cast<int>(config_.min_height.value_or(0));
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config_.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window_);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }

    // The application's opaque windows are painted on the CPU rather than composited with GL:
    // with a software GL (llvmpipe, as under Xvfb) compositing them held more than a core
    // through a recording session and about 100 MB more memory. The transparent overlay stays
    // composited: painted on the CPU it keeps what was under each repaint (old text shows
    // through the new). Given at construction: a policy changed on a live view switches its
    // drawing mode midway.
    WebKitSettings* initial = webkit_settings_new();
    if (!config_.transparent && !config_.remote)
      webkit_settings_set_hardware_acceleration_policy(initial, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A composited window scrolls its overflow areas on the page's thread, in the window's one
    // layer. Scrolled by the compositor, each such area and the sticky headers in it become
    // layers of their own, and with a software GL every composite of the window grew many times
    // dearer: the overlay's compositing took about 2 % of a core until its body could scroll, and
    // 20-25 % from then on, with nothing more changing on screen.
    if (config_.transparent) {
      WebKitFeatureList* all = webkit_settings_get_all_features();
      for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), "AsyncOverflowScrolling") == 0)
          webkit_settings_set_feature_enabled(initial, f, FALSE);
      }
      webkit_feature_list_unref(all);
    }
    if (config_.remote) {
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.ensure_remote_context(), nullptr));
    } else {
      backend_.ensure_app_context();
      ucm_ = webkit_user_content_manager_new();
      const char* allow[] = {"vantorel://localhost/*", nullptr};
      std::string script = window_script(config_.label);
      WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm_, us);
      webkit_user_script_unref(us);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "vantorel", nullptr);
      g_signal_connect(ucm_, "script-message-with-reply-received::vantorel", G_CALLBACK(on_message), this);
      // The application's own pages play sound and run audio graphs without a
      // user gesture: an action started from a global hotkey, or any audio
      // context after a page's first few, would otherwise stay suspended.
      WebKitWebsitePolicies* policies =
          webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
      if (backend_.first_view)
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm_, "related-view",
                                             backend_.first_view, "website-policies", policies, "settings", initial,
                                             nullptr));
      else
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.app_context,
                                             "user-content-manager", ucm_, "website-policies", policies, "settings", initial,
                                             nullptr));
      g_object_unref(policies);
      if (!backend_.first_view) {
        backend_.first_view = view_;
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&backend_.first_view));
      }
    }
    g_object_unref(initial);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("VANTOREL_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    if (config_.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_gone), this);

    std::string url = config_.remote ? config_.url : std::string(kAppOrigin) + "/" + config_.url;
    const bool held = !config_.remote && !config_.visible && backend_.holding_hidden_pages();
    if (held) {
      backend_.load_when_shown_page_painted(view_, std::move(url));
    } else {
      webkit_web_view_load_uri(view_, url.c_str());
      if (!config_.remote && config_.visible && !backend_.holding_hidden_pages() && !backend_.shown_page_seen) {
        backend_.shown_page_seen = true;
        backend_.watch_shown_page(view_, config_.label);
      }
    }
    // A hidden window's page loads and runs all the same; a held one is realized with its page.
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    if (!held) gtk_widget_realize(window_);
    if (config_.visible) {
      gtk_widget_show(window_);
      if (config_.focus) gtk_window_present(win);
    }
    return {};
  }

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }

  VoidResult show() override {
    if (!alive()) return gone();
    backend_.load_now(view_);
    gtk_widget_show(window_);
    return {};
  }
  VoidResult hide() override {
    if (!alive()) return gone();
    gtk_widget_hide(window_);
    return {};
  }
  VoidResult focus() override {
    if (!alive()) return gone();
    backend_.load_now(view_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<bool> is_visible() const override {
    if (!alive()) return gone();
    return static_cast<bool>(gtk_widget_get_visible(window_));
  }
  VoidResult set_always_on_top(bool on) override {
    if (!alive()) return gone();
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return {};
  }
  // X11 has no way to keep a window out of other programs' screen captures:
  // the flag is kept and reported, nothing more.
  VoidResult set_content_protected(bool on) override {
    if (!alive()) return gone();
    protected_ = on;
    return {};
  }
  bool content_protected() const override { return protected_; }
  VoidResult set_ignore_cursor_events(bool ignore) override {
    if (!alive()) return gone();
    click_through_ = ignore;
    apply_input_shape();
    return {};
  }
  VoidResult make_panel() override {
    if (!alive()) return gone();
    GtkWindow* win = GTK_WINDOW(window_);
    if (!gtk_widget_get_mapped(window_)) {
      GdkWindow* gw = gtk_widget_get_window(window_);
      if (gw) gdk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
      else gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    gtk_window_set_keep_above(win, TRUE);
    gtk_window_stick(win);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_focus_on_map(win, FALSE);
    return {};
  }
  VoidResult set_opacity(double opacity) override {
    if (!alive()) return gone();
    gtk_widget_set_opacity(window_, opacity);
    return {};
  }
  Result<PhysicalPosition> outer_position() const override {
    if (!alive()) return gone();
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    int s = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{x * s, y * s};
  }
  VoidResult set_position(PhysicalPosition p) override {
    if (!alive()) return gone();
    int s = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
    return {};
  }
  Result<PhysicalSize> inner_size() const override {
    if (!alive()) return gone();
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int s = gtk_widget_get_scale_factor(window_);
    return PhysicalSize{w * s, h * s};
  }
  Result<PhysicalSize> outer_size() const override {
    if (!alive()) return gone();
    if (GdkWindow* gw = gtk_widget_get_window(window_)) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      int s = gtk_widget_get_scale_factor(window_);
      return PhysicalSize{r.width * s, r.height * s};
    }
    return inner_size();
  }
  VoidResult set_size(double w, double h) override {
    if (!alive()) return gone();
    w = std::max(w, config_.min_width.value_or(1.0));
    h = std::max(h, config_.min_height.value_or(1.0));
    GtkWindow* win = GTK_WINDOW(window_);
    // GTK fixes a window the user may not resize at its size request (or its
    // default size) and ignores a plain resize; the program's size becomes
    // that request, so the window shrinks and grows with it.
    if (!gtk_window_get_resizable(win)) gtk_widget_set_size_request(window_, static_cast<int>(w), static_cast<int>(h));
    gtk_window_resize(win, static_cast<int>(w), static_cast<int>(h));
    return {};
  }
  double scale_factor() const override { return alive() ? gtk_widget_get_scale_factor(window_) : 1.0; }
  VoidResult start_dragging() override {
    if (!alive()) return gone();
    int x = 0, y = 0;
    pointer(x, y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  VoidResult start_resize_dragging(const std::string& direction) override {
    if (!alive()) return gone();
    static const std::map<std::string, GdkWindowEdge> edges = {
        {"North", GDK_WINDOW_EDGE_NORTH}, {"South", GDK_WINDOW_EDGE_SOUTH}, {"East", GDK_WINDOW_EDGE_EAST},
        {"West", GDK_WINDOW_EDGE_WEST}, {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    auto it = edges.find(direction);
    if (it == edges.end()) return err("unknown resize direction `" + direction + "`");
    int x = 0, y = 0;
    pointer(x, y);
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), it->second, 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  std::string url() const override {
    const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return u ? u : "";
  }
  VoidResult navigate(const std::string& url) override {
    if (!alive()) return gone();
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  VoidResult reload() override {
    if (!alive()) return gone();
    if (ended_in_row_ > kReloadsInRow) return err("the page of `" + config_.label + "` keeps ending; it is not loaded again");
    reloaded_at_ = std::chrono::steady_clock::now();
    if (config_.remote) {
      webkit_web_view_reload(view_);
      return {};
    }
    // The application's page from its own address: whatever the page had done
    // to the address before it ended is of no use to the new one.
    const std::string url = std::string(kAppOrigin) + "/" + config_.url;
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  void eval(const std::string& script, std::function<void(Result<Json>)> done) override {
    evaluate(nullptr, script, std::move(done));
  }
  void eval_in_world(const std::string& world, const std::string& script,
                     std::function<void(Result<Json>)> done) override {
    evaluate(world.c_str(), script, std::move(done));
  }
  void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override {
    if (!alive()) return done(gone());
    WebKitCookieManager* cm = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view_));
    auto* cb = new std::function<void(Result<std::vector<Cookie>>)>(std::move(done));
    webkit_cookie_manager_get_all_cookies(
        cm, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::vector<Cookie>>)>> fn(
              static_cast<std::function<void(Result<std::vector<Cookie>>)>*>(data));
          GError* e = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &e);
          if (e) {
            std::string msg = e->message;
            g_error_free(e);
            return (*fn)(err(msg));
          }
          std::vector<Cookie> out;
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            out.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c),
                           soup_cookie_get_path(c)});
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*fn)(std::move(out));
        },
        cb);
  }
  void delete_cookies(std::function<void(VoidResult)> done) override {
    if (!alive()) return done(gone());
    WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_));
    auto* cb = new std::function<void(VoidResult)>(std::move(done));
    webkit_website_data_manager_clear(
        dm, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(VoidResult)>> fn(static_cast<std::function<void(VoidResult)>*>(data));
          GError* e = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &e)) {
            std::string msg = e ? e->message : "cookies could not be deleted";
            if (e) g_error_free(e);
            return (*fn)(err(msg));
          }
          (*fn)(VoidResult{});
        },
        cb);
  }
  void delete_cookie(const Cookie& cookie, std::function<void(VoidResult)> done) override {
    if (!alive()) return done(gone());
    WebKitCookieManager* cm = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view_));
    SoupCookie* c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                    cookie.path.c_str(), -1);
    auto* cb = new std::function<void(VoidResult)>(std::move(done));
    webkit_cookie_manager_delete_cookie(
        cm, c, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(VoidResult)>> fn(static_cast<std::function<void(VoidResult)>*>(data));
          GError* e = nullptr;
          if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, &e)) {
            std::string msg = e ? e->message : "the cookie could not be deleted";
            if (e) g_error_free(e);
            return (*fn)(err(msg));
          }
          (*fn)(VoidResult{});
        },
        cb);
    soup_cookie_free(c);
  }
  void set_navigation_filter(std::function<bool(const std::string&)> allow) override { filter_ = std::move(allow); }
  std::function<bool(const std::string&)> navigation_filter() const override { return filter_; }
  VoidResult close() override {
    if (!alive()) return gone();
    gtk_widget_destroy(window_);
    return {};
  }

  void deliver_event(const std::string& event, const Json& payload) override {
    run_page("window.__VANTOREL_IPC__&&window.__VANTOREL_IPC__.__event(" + vantorel::Json(event).dump() + "," +
             vantorel::dump(payload) + ")");
  }
  void deliver_channel(std::uint64_t channel, const Json& message) override {
    run_page("window.__VANTOREL_IPC__&&window.__VANTOREL_IPC__.__channel(" + std::to_string(channel) + "," +
             vantorel::dump(message) + ")");
  }

 private:
  bool alive() const { return window_ != nullptr && !destroyed_; }
  static vantorel::Error gone() { return err("window not found"); }

  // A null world is the page's own.
  void evaluate(const char* world, const std::string& script, std::function<void(Result<Json>)> done) {
    if (!alive()) return done(gone());
    auto* cb = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(Result<Json>)>> fn(static_cast<std::function<void(Result<Json>)>*>(data));
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &e);
          if (!v) {
            std::string msg = e ? e->message : "script failed";
            if (e) g_error_free(e);
            return (*fn)(err(msg));
          }
          Json out = nullptr;
          if (!jsc_value_is_undefined(v)) {
            char* text = jsc_value_to_json(v, 0);
            if (text) {
              auto parsed = vantorel::parse_json(text);
              if (parsed) out = std::move(*parsed);
              g_free(text);
            }
          }
          g_object_unref(v);
          (*fn)(std::move(out));
        },
        cb);
  }

  void run_page(const std::string& script) {
    if (!alive() || config_.remote) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void pointer(int& x, int& y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  }

  void apply_input_shape() {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw) return;
    if (click_through_) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    return self->app_.window_event(*self, WindowEvent::close_requested) ? TRUE : FALSE;
  }
  // What was asked of the window before it had an X window of its own.
  static void on_realize(GtkWidget*, gpointer data) { static_cast<GtkWindowImpl*>(data)->apply_input_shape(); }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->view_) self->backend_.load_now(self->view_, false);
    self->destroyed_ = true;
    self->app_.window_event(*self, WindowEvent::destroyed);
    self->app_.window_gone(self->config_.label);
  }
  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Ended on purpose by this process: nothing to mend.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->alive()) return;
    const auto now = std::chrono::steady_clock::now();
    const bool soon = self->reloaded_at_ && now - *self->reloaded_at_ < kSoonAfterReload;
    self->ended_in_row_ = soon ? self->ended_in_row_ + 1 : 1;
    std::fprintf(stderr, "[window] the page of `%s` ended (%s)\n", self->config_.label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    if (self->app_.window_event(*self, WindowEvent::page_gone)) return;
    if (auto r = self->reload(); !r) std::fprintf(stderr, "[window] %s\n", r.error().c_str());
  }
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    // Applied here: set earlier, GTK or the window manager's frame undoes it.
    static_cast<GtkWindowImpl*>(data)->apply_input_shape();
    return FALSE;
  }
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Pages never open windows of their own.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (self->filter_ && !self->filter_(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    JSCContext* js = jsc_value_get_context(value);
    auto answer_now = [&](bool ok, const Json& v) {
      Json env = ok ? Json{{"ok", true}, {"value", v}} : Json{{"ok", false}, {"error", v}};
      std::string text = vantorel::dump(env);
      JSCValue* s = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, s);
      g_object_unref(s);
    };
    // The caller is the window this view belongs to, and only pages on the
    // app's own origin may call at all.
    if (!on_app_origin(webkit_web_view_get_uri(self->view_))) {
      answer_now(false, "this page may not call the application");
      return TRUE;
    }
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto msg = text ? vantorel::parse_json(text) : std::nullopt;
    g_free(text);
    if (!msg || !msg->is_object() || !(*msg)["cmd"].is_string()) {
      answer_now(false, "malformed message");
      return TRUE;
    }
    InvokeRequest req;
    req.command = (*msg)["cmd"].get<std::string>();
    req.window = self->config_.label;
    if (msg->contains("headers") && (*msg)["headers"].is_object())
      for (auto& [k, v] : (*msg)["headers"].items())
        if (v.is_string()) req.headers[k] = v.get<std::string>();
    if (msg->contains("raw") && (*msg)["raw"].is_string()) {
      auto bytes = vantorel::base64_decode((*msg)["raw"].get<std::string>());
      if (!bytes) {
        answer_now(false, "malformed message");
        return TRUE;
      }
      req.raw = true;
      req.body = std::move(*bytes);
    } else if (msg->contains("args")) {
      req.args = (*msg)["args"];
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    App* app = &self->app_;
    // Answers always go through the main loop's queue, after any channel
    // message or event already posted for this call.
    Responder responder([app, reply, js](bool ok, Json v) {
      app->run_on_main([reply, js, ok, v = std::move(v)]() mutable {
        // Moved, not copied, into the envelope: a large answer (every stored
        // session) is not duplicated on the main thread.
        Json env = Json::object();
        env["ok"] = ok;
        env[ok ? "value" : "error"] = std::move(v);
        std::string text = vantorel::dump(env);
        JSCValue* s = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, s);
        g_object_unref(s);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    }, [app, reply, js](std::string text) {
      // The answer's text goes into the envelope as it is: writing a large
      // answer out from values took longer than reading it from disk. The
      // envelope is built here, on the thread that made the answer: for every
      // stored session that is a copy of a hundred megabytes, which would
      // otherwise hold up the loop every window paints from.
      std::string envelope;
      envelope.reserve(text.size() + 32);
      envelope += R"({"ok":true,"value":)";
      envelope += text;
      envelope += '}';
      std::string().swap(text);
      app->run_on_main([reply, js, envelope = std::move(envelope)]() mutable {
        JSCValue* s = jsc_value_new_string(js, envelope.c_str());
        webkit_script_message_reply_return_value(reply, s);
        g_object_unref(s);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
    self->app_.handle_invoke(std::move(req), std::move(responder));
    return TRUE;
  }

  App& app_;
  GtkBackend::Impl& backend_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool destroyed_ = false;
  // Ends of the page's process, each soon after the page was loaded again.
  static constexpr int kReloadsInRow = 3;
  static constexpr std::chrono::seconds kSoonAfterReload{30};
  int ended_in_row_ = 0;
  std::optional<std::chrono::steady_clock::time_point> reloaded_at_;
  bool protected_ = false;
  bool click_through_ = false;
  std::function<bool(const std::string&)> filter_;
};

// The web process makes its audio threads real-time wherever the system lets it set the policy
// itself (run as root, or with a real-time limit). Such a thread that waits for a lock held by
// an ordinary thread of the same process (the allocator's) spins on the holder's CPU and keeps
// it off: the page's main thread, waiting for the same lock, stood still for up to a quarter of
// a second during sessions. The web processes started from here get neither the limit nor the
// capability; the application itself runs no real-time thread, and a failure leaves things as
// they were.
void keep_web_threads_ordinary() {
  const struct rlimit none {0, 0};
  (void)setrlimit(RLIMIT_RTPRIO, &none);
  (void)prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
}

}  // namespace

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}
GtkBackend::~GtkBackend() = default;

Result<std::unique_ptr<Window>> GtkBackend::create_window(App& app, const WindowConfig& config) {
  impl_->app = &app;
  auto w = std::make_unique<GtkWindowImpl>(app, *impl_, config);
  auto s = w->init();
  if (!s) return err(s.error());
  return std::unique_ptr<Window>(std::move(w));
}

void GtkBackend::post_main(std::function<void()> task) { impl_->post(std::move(task)); }

void GtkBackend::page_painted(const std::string& label) { impl_->page_painted(label); }

void GtkBackend::set_page_painted_wait(unsigned ms) { impl_->painted_wait_ms = ms; }

bool GtkBackend::on_main_thread() const { return impl_->main.load() == std::this_thread::get_id(); }

int GtkBackend::run(std::function<void()> started) {
  impl_->main = std::this_thread::get_id();
  // The X11 facilities (hotkeys, grabs, input shapes) need GDK on X11.
  gdk_set_allowed_backends("x11");
  // Web pages are rasterised on the CPU. With a software GL (llvmpipe, as under Xvfb or on a
  // machine without a GPU driver) rasterising through GL held more CPU through a recording
  // session, let the web process grow by tens of MB more over it, and painted a new card in a
  // transparent window no sooner. Compositing still goes through GL where the window asks for
  // it. Set before the web processes start, which inherit it; a value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  keep_web_threads_ordinary();
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  // The windows and the start-up hook come before any posted task runs.
  if (started) started();
  gtk_main();
  // Let queued answers reach their pages before the windows go.
  Impl::drain(impl_.get());
  return impl_->code.load();
}

void GtkBackend::quit(int code) {
  impl_->code = code;
  impl_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

Result<std::vector<MonitorInfo>> GtkBackend::monitors() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return err("no X display");
  std::vector<MonitorInfo> out;
  for (auto& m : x11::randr_monitors(gdk_x11_display_get_xdisplay(d)))
    out.push_back(MonitorInfo{std::move(m.name), {m.x, m.y}, {m.width, m.height}, m.primary});
  return out;
}

Result<std::optional<MonitorInfo>> GtkBackend::primary_monitor() {
  auto all = monitors();
  if (!all) return err(all.error());
  for (const auto& m : *all)
    if (m.primary) return std::optional<MonitorInfo>(m);
  return std::optional<MonitorInfo>();
}

Result<PhysicalPosition> GtkBackend::cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return err("no X display");
  Display* x = gdk_x11_display_get_xdisplay(d);
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return err("the pointer is on another screen");
  return PhysicalPosition{rx, ry};
}

VoidResult GtkBackend::open_uri(const std::string& uri) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
    std::string msg = e ? e->message : "cannot open";
    if (e) g_error_free(e);
    return err(msg);
  }
  return {};
}

VoidResult GtkBackend::reveal_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  // The desktop's file manager selects the item when it offers the interface.
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const char* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                              nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return {};
  std::string parent = path;
  auto slash = parent.find_last_of('/');
  if (slash != std::string::npos && slash > 0) parent = parent.substr(0, slash);
  GFile* dir = g_file_new_for_path(parent.c_str());
  char* dir_uri = g_file_get_uri(dir);
  g_object_unref(dir);
  bool ok = g_app_info_launch_default_for_uri(dir_uri, nullptr, &e);
  g_free(dir_uri);
  if (!ok) {
    std::string msg = e ? e->message : "cannot open the folder";
    if (e) g_error_free(e);
    return err(msg);
  }
  return {};
}

void GtkBackend::message_dialog(const std::string& title, const std::string& message, const std::string& kind,
                                std::function<void()> done) {
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* fn = new std::function<void()>(std::move(done));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer p) {
                     std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     (*f)();
                   }),
                   fn);
  gtk_widget_show(d);
}

void GtkBackend::file_dialog(const FileDialogOptions& o,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkFileChooserAction action = o.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, o.multiple && !o.save);
  if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!o.default_path.empty()) {
    if (o.save) gtk_file_chooser_set_current_name(fc, o.default_path.c_str());
    else gtk_file_chooser_set_current_folder(fc, o.default_path.c_str());
  }
  for (const auto& [name, exts] : o.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    for (const auto& e : exts) gtk_file_filter_add_pattern(f, ("*." + e).c_str());
    gtk_file_chooser_add_filter(fc, f);
  }
  auto* fn = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(done));
  g_object_set_data(G_OBJECT(chooser), "vantorel-done", fn);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer) {
                     auto* f = static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(
                         g_object_get_data(G_OBJECT(dlg), "vantorel-done"));
                     std::optional<std::vector<std::string>> out;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       out.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                       for (GSList* l = files; l; l = l->next) {
                         out->push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                     }
                     (*f)(std::move(out));
                     delete f;
                     g_object_unref(dlg);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace fw
