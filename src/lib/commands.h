#pragma once
namespace fw {
class App;
}
namespace vantorel {
class Dispatcher;
// Binds every built command module to the dispatcher.
void register_commands(Dispatcher& d);
// Start-up steps owned by the command modules (retired models, hotkeys), in order.
void run_startup_steps(fw::App& app);
}  // namespace vantorel
