#include "lib/commands.h"

#include "commands/ai/ai.h"
#include "commands/diarize.h"
#include "commands/bugreport.h"
#include "commands/download.h"
#include "commands/hh/hh.h"
#include "commands/kabinet/kabinet.h"
#include "commands/lifecycle.h"
#include "commands/hotkeys.h"
#include "commands/local_stt.h"
#include "commands/logging.h"
#include "commands/native_recording/control.h"
#include "commands/native_recording/probe.h"
#include "commands/platform.h"
#include "commands/system_audio.h"
#include "commands/overlay.h"
#include "commands/secondary.h"
#include "commands/snip.h"
#include "commands/storage.h"
#include "commands/qdetect/qdetect.h"
#include "lib/dispatcher.h"
#include "util/lazy_library.h"

namespace vantorel {

void register_commands(Dispatcher& d) {
  register_lifecycle_commands(d);
  register_logging_commands(d);
  register_download_commands(d);
  register_local_stt_commands(d);
  register_diarize_commands(d);
  register_platform_commands(d);
  register_native_recording_probe_commands(d);
  register_native_recording_commands(d);
  register_system_audio_commands(d);
  ai::register_ai_commands(d);
  register_hotkeys_commands(d);
  register_overlay_commands(d);
  register_secondary_commands(d);
  register_snip_commands(d);
  register_storage_commands(d);
  kabinet::register_kabinet_commands(d);
  bugreport::register_bugreport_commands(d);
  register_qdetect_commands(d);
  hh::register_hh_commands(d);
}

void run_startup_steps(fw::App& app) {
  remove_retired_models(app);
  register_startup_hotkeys(app);
  // The page asks at once whether recording is possible, which needs the media
  // library: it loads on a worker while the page's web process starts, not on
  // the main thread in the middle of the page's load.
  app.spawn_blocking([] { (void)media_library().load(); });
}

}  // namespace vantorel
