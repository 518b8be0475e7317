#pragma once
#include <memory>
#include <optional>

#include "framework/app.h"
#include "util/file_lock.h"
#include "util/result.h"

namespace vantorel {

// The generated context: identity, windows, policy, permissions, updater, pages.
fw::AppContext build_app_context();

// Builds the application on `backend` with every facility, managed state,
// hook and command; `context` comes from build_app_context.
Result<std::unique_ptr<fw::App>> build_app(std::unique_ptr<fw::Backend> backend, fw::AppContext context);

// One process at a time works on a data folder: the application or
// vantorel-cli, which runs the same commands. The lock lives as long as the
// returned object (none when the folder cannot hold a lock file at all); the
// failure text tells the user in Russian that another instance is running.
Result<std::optional<FileLock>> hold_instance_lock(const fw::AppContext& context);

// The process entry: builds the context on its own thread, then runs the
// application on the GTK backend. Returns the exit code.
int run();

// The start-up hook, the window-event hook and the run-event hook.
void setup_app(fw::App& app);
bool on_window_event(fw::App& app, fw::Window& window, fw::WindowEvent event);
void on_run_event(fw::App& app, fw::RunEvent event);

}  // namespace vantorel
