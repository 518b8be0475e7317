#include "lib/commands.h"

#include "commands/diarize.h"
#include "commands/download.h"
#include "commands/lifecycle.h"
#include "commands/local_stt.h"
#include "commands/logging.h"
#include "commands/qdetect/qdetect.h"
#include "lib/dispatcher.h"

namespace vantorel {

void register_commands(Dispatcher& d) {
  register_lifecycle_commands(d);
  register_logging_commands(d);
  register_download_commands(d);
  register_local_stt_commands(d);
  register_diarize_commands(d);
  register_qdetect_commands(d);
}

void run_startup_steps(fw::App& app) { remove_retired_models(app); }

}  // namespace vantorel
