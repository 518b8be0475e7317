#pragma once
#include <memory>

#include "framework/app.h"
#include "util/result.h"

namespace vantorel {

// The generated context: identity, windows, policy, permissions, updater, pages.
fw::AppContext build_app_context();

// Builds the application on `backend` with every facility, managed state,
// hook and command; `context` comes from build_app_context.
Result<std::unique_ptr<fw::App>> build_app(std::unique_ptr<fw::Backend> backend, fw::AppContext context);

// The process entry: builds the context on its own thread, then runs the
// application on the GTK backend. Returns the exit code.
int run();

// The start-up hook, the window-event hook and the run-event hook.
void setup_app(fw::App& app);
bool on_window_event(fw::App& app, fw::Window& window, fw::WindowEvent event);
void on_run_event(fw::App& app, fw::RunEvent event);

}  // namespace vantorel
