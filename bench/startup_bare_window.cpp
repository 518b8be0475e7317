// The yardstick of the start-up benchmark: a bare GTK window with one web view
// that loads one small page from a custom scheme, and nothing else. Prints the
// wall-clock time (ms since the epoch) at which the page's first frame was
// painted, read the same way the benchmark reads the application's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <cstring>

namespace {

const char kPage[] =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>bench</title>"
    "<style>body{margin:0;font:14px sans-serif;background:#09090b;color:#f4f4f5}</style></head>"
    "<body><div id=\"root\"><h1>Ванторел</h1><p>Пустая страница для сравнения.</p></div></body></html>";

// Zero until the page's content is there; then two animation frames later the
// time of the second, which comes after the first frame with it was painted.
const char kPainted[] =
    "(() => { if (document.readyState !== 'complete' || !document.querySelector('#root')) return 0;"
    " if (window.__benchPainted) return window.__benchPainted;"
    " if (!window.__benchWaiting) { window.__benchWaiting = true;"
    "   requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchPainted = Date.now(); })); }"
    " return 0; })()";

// The same page stages the benchmark reads in the application.
const char kPageStages[] =
    "(() => { const t = performance.timeOrigin, n = performance.getEntriesByType('navigation')[0];"
    " const out = [['navigation started', t]];"
    " if (n) out.push(['document received', t + n.responseEnd], ['DOM interactive', t + n.domInteractive],"
    "   ['scripts run (DOMContentLoaded)', t + n.domContentLoadedEventEnd]);"
    " return out.map(([k, v]) => 'stage ' + k + '=' + v.toFixed(1)).join('\\n'); })()";

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* in = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(in);
}

gboolean poll(gpointer data);

void staged(GObject* src, GAsyncResult* res, gpointer) {
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
  if (v) {
    char* text = jsc_value_to_string(v);
    std::printf("%s\n", text);
    g_free(text);
    g_object_unref(v);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void polled(GObject* src, GAsyncResult* res, gpointer) {
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &e);
  double at = 0;
  if (v) {
    at = jsc_value_to_double(v);
    g_object_unref(v);
  }
  if (e) g_error_free(e);
  if (at > 0) {
    std::printf("painted %.0f\n", at);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(src), kPageStages, -1, nullptr, nullptr, nullptr, staged,
                                        nullptr);
    return;
  }
  g_timeout_add(2, poll, src);
}

gboolean poll(gpointer data) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), kPainted, -1, nullptr, nullptr, nullptr, polled, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("stage main()=%.1f\n", epoch_ms());
  gtk_init(&argc, &argv);
  // The application's own rendering setting, so that both start the same web process.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1140, 760);
  // Painted on the CPU like the application's control panel, so both pay the same for drawing.
  WebKitSettings* initial = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(initial, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", initial, nullptr));
  g_object_unref(initial);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
  gtk_widget_show_all(window);
  std::printf("stage windows created, page requested=%.1f\n", epoch_ms());
  g_timeout_add(2, poll, view);
  gtk_main();
  return 0;
}
