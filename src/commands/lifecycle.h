#pragma once
// Closing the main window is a handshake with its page, so a running session
// is saved before the process ends; quitting happens once.
#include <chrono>
#include <cstdint>

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

enum ClosePhase : std::uint8_t { kCloseIdle = 0, kCloseRequested = 1, kCloseAcknowledged = 2, kCloseQuitting = 3 };

inline constexpr std::chrono::milliseconds kCloseWatchdog{4000};

// The main window's close button (main thread, after the close was prevented).
void close_requested(fw::App& app);
// The single quit path: hide every window, finish recording work on a thread
// of its own, exit with code 0. Returns at once; runs at most once.
void quit_now(fw::App& app);
// Finishes an active recording and stops system-audio capture; used by the
// quit thread and by the exit event. Safe to call twice.
void finish_recording_work(fw::App& app);
// The main window's page ended with its process (main thread). Its session
// lived in that page: a running recording is left to the recovery the page
// runs when it loads again, and the page is loaded again once that is done. A
// close the page had promised to finish ends in a quit instead.
void main_page_gone(fw::App& app);

void register_lifecycle_commands(Dispatcher& d);

}  // namespace vantorel
