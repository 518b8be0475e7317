/*
 * Starts the application and wires its parts together. run() builds the context on a separate
 * thread, goes through the instance lock, then hands the context to build_app, which registers the
 * commands, plugins, managed state and hooks. From then on the framework calls back into
 * setup_app, on_window_event, on_run_event and the dispatcher. The lock step comes before the
 * build, so a second process stops before it has an application.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <optional>

#include "commands/credentials.h"
#include "commands/lifecycle.h"
#include "commands/logging.h"
#include "commands/overlay.h"
#include "commands/storage.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/plugins.h"
#include "framework/updater.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "util/paths.h"

namespace vantorel {

namespace {

// Falls back to true unless the store loaded and holds a real boolean, so a broken file or a value
// such as the text "false" leaves protection on.
bool content_protection_setting(fw::App& app) {
  auto store = app.stores().open("settings.json");
  if (!store->loaded_ok()) return true;
  auto v = store->get("contentProtection");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

}  // namespace

// Asks for content protection before main is shown and focused. A window that does not exist is
// skipped and start-up goes on.
void setup_app(fw::App& app) {
  log_start(app);
  (void)apply_content_protection(app, content_protection_setting(app));
  if (auto* overlay = app.window("overlay")) {
    (void)overlay->set_always_on_top(true);
    (void)overlay->hide();
  }
  if (auto* snip = app.window("snip")) (void)snip->hide();
  make_panels(app);
  if (auto* main = app.window("main")) {
    (void)main->show();
    (void)main->focus();
  }
  run_startup_steps(app);
}

// Returns true for the events it deals with itself: main losing its page, and close requests for
// main and hh. Everything else returns false, so a lost page in another window is only logged.
bool on_window_event(fw::App& app, fw::Window& window, fw::WindowEvent event) {
  if (event == fw::WindowEvent::page_gone) {
    log_line(app, "[page] the page of " + window.label() + " ended with its process; it loads again");
    if (window.label() != "main") return false;
    main_page_gone(app);
    return true;
  }
  if (event != fw::WindowEvent::close_requested) return false;
  if (window.label() == "main") {
    close_requested(app);
    return true;
  }
  if (window.label() == "hh") {
    (void)window.hide();
    return true;
  }
  return false;
}

void on_run_event(fw::App& app, fw::RunEvent event) {
  if (event == fw::RunEvent::exit) finish_recording_work(app);
}

Result<std::unique_ptr<fw::App>> build_app(std::unique_ptr<fw::Backend> backend, fw::AppContext context) {
  // Shared because the invoke handler keeps its own reference: the dispatcher has to outlive this
  // function, as calls arrive once the application runs.
  auto dispatcher = std::make_shared<Dispatcher>();
  register_commands(*dispatcher);
  fw::AppBuilder b;
  b.backend(std::move(backend))
      .plugin(fw::event_plugin())
      .plugin(fw::window_plugin())
      .plugin(fw::app_plugin())
      // A page may have revealed what `reveal_in_folder` shows it, nothing else.
      .plugin(fw::opener_plugin([](fw::App& app, const std::string& path) -> Result<std::string> {
        // Hands on the path that own_path returns rather than the one the page sent, or its error
        // when it refuses.
        auto own = own_path(app, path);
        if (!own) return err(own.error());
        return own->string();
      }))
      .plugin(fw::dialog_plugin())
      .plugin(fw::process_plugin())
      .plugin(fw::updater_plugin(fw::updater_settings(context)))
      .plugin(fw::store_plugin({"settings.json", "contexts.json"}));
  b.manage(std::make_shared<HotkeyState>())
      .manage(std::make_shared<LastCapture>())
      .manage(std::make_shared<SnipBackdrop>())
      .manage(std::make_shared<OverlayUiState>())
      .manage(std::make_shared<LocalStt>())
      .manage(std::make_shared<NativeRecordingState>())
      .manage(std::make_shared<Diarizer>())
      .manage(std::make_shared<QuestionDetector>())
      .manage(std::make_shared<SystemAudio>())
      .manage(std::make_shared<CloseState>());
  b.on_window_event(on_window_event)
      .setup(setup_app)
      .invoke_handler([dispatcher](fw::App& app, fw::InvokeRequest&& req, fw::Responder resp) {
        return dispatcher->handle(app, std::move(req), resp);
      })
      .on_run_event(on_run_event);
  // The context may be moved only here, since updater_settings still reads it above.
  auto app = b.build(std::move(context));
  // Secrets typed into the settings live in the credential store, never in settings.json.
  if (app) attach_credentials(**app);
  return app;
}

// Has three outcomes: a held lock, an empty optional when the paths do not resolve or the lock
// file cannot be opened, and an error when the file opens but the lock was not obtained. The first
// two let the start go on.
Result<std::optional<FileLock>> hold_instance_lock(const fw::AppContext& context) {
  auto paths = resolve_app_paths(context.identifier);
  if (!paths) return std::optional<FileLock>();
  // A failure to create the folder is not reported here; the attempts on the lock file below show
  // whether it is usable.
  std::error_code ec;
  std::filesystem::create_directories(paths->data_dir, ec);
  const auto path = paths->data_dir / "instance.lock";
  if (auto lock = FileLock::try_acquire(path)) return std::optional<FileLock>(std::move(lock));
  // A file that cannot even be opened is no sign of another instance: such a
  // folder fails later where it is used, with its own text.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::optional<FileLock>();
  ::close(fd);
  log_line_in(paths->log_dir, "[start] another instance holds " + path.string() + "; this one exits");
  return err("Ванторел уже запущен: другой его процесс работает с папкой " + paths->data_dir.string() +
             ". Второй экземпляр не запускается.");
}

int run() {
  // The context is built on a thread with an 8 MiB stack, as large generated
  // tables need, and joined before anything else happens.
  struct Job {
    std::optional<fw::AppContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception must not leave a thread's start routine, as that would end the process, so
        // its text travels back in the job.
        try {
          j->context = build_app_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "fatal: unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  // The thread writes into job, which lives on this stack, so job may be read only after the join.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n", job.error.c_str());
    return 101;
  }
  // Stays in scope until run returns and is declared before app, so the application is destroyed
  // before the lock is released.
  auto instance = hold_instance_lock(*job.context);
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 1;
  }
  auto app = build_app(std::make_unique<fw::GtkBackend>(), std::move(*job.context));
  if (!app) {
    std::fprintf(stderr, "fatal: error while running the application: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}

}  // namespace vantorel
