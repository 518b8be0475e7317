#include "lib/commands.h"

#include "commands/lifecycle.h"
#include "commands/logging.h"
#include "commands/native_recording/probe.h"
#include "commands/platform.h"
#include "commands/system_audio.h"
#include "lib/dispatcher.h"

namespace vantorel {

void register_commands(Dispatcher& d) {
  register_lifecycle_commands(d);
  register_logging_commands(d);
  register_platform_commands(d);
  register_native_recording_probe_commands(d);
  register_system_audio_commands(d);
}

void run_startup_steps(fw::App&) {}

}  // namespace vantorel
