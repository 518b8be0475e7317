/*
 * Asks the X server for monitors and PulseAudio for microphones, and binds the dispatcher commands
 * that return the answers as JSON. The probe joins the display list with the capability check and
 * still replies when either one fails. The two engine commands hold no state: one returns a
 * default-constructed status, the other an error.
 */
#include "commands/native_recording/probe.h"

#include "commands/platform.h"
#include "lib/dispatcher.h"
#include "platform/pulse_audio.h"
#include "platform/x11_display.h"

namespace vantorel {

Result<std::vector<NativeDisplay>> list_displays() {
  auto monitors = x11::list_monitors();
  if (!monitors) return err("не удалось получить список экранов: " + monitors.error());
  std::vector<NativeDisplay> out;
  for (size_t i = 0; i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    out.push_back(NativeDisplay{i, m.id, m.name, m.x, m.y, m.width, m.height, m.primary});
  }
  return out;
}

NativeRecordingSupport support_report(const RecordingCapability& capability) {
  NativeRecordingSupport s;
  s.available = capability.available();
  // A failure to list displays is not reported here: the list keeps its initial value and the rest
  // of the report goes out.
  if (auto displays = list_displays()) s.displays = std::move(displays).value();
  if (!s.available) {
    std::string why;
    // Joins the problems with a separator between them only: two entries read "a; b".
    for (const auto& p : capability.problems()) why += (why.empty() ? "" : "; ") + p;
    s.message = "нативная запись недоступна: " + why +
                "; на этой системе запись ведёт окно захвата, а системный звук — PulseAudio";
  }
  return s;
}

NativeRecordingSupport support_report() { return support_report(probe_recording_capability()); }

std::vector<AudioInput> microphones() {
  auto sources = pulse::list_sources();
  if (!sources) return {};
  auto info = pulse::server_info();
  // Without server information the microphones are still listed, their names being compared with
  // an empty default.
  std::string dflt = info ? info->default_source : "";
  std::vector<AudioInput> out;
  for (const auto& s : *sources)
    if (!s.is_monitor) out.push_back(AudioInput{s.name, s.description, s.name == dflt});
  return out;
}

void register_native_recording_probe_commands(Dispatcher& d) {
  d.bind("native_recording_probe", {[](CommandCall&) -> Result<Json> { return to_json(support_report()); }});
  d.bind("native_recording_microphones", {[](CommandCall&) -> Result<Json> {
           Json list = Json::array();
           for (const auto& m : microphones()) list.push_back(to_json(m));
           return list;
         }});
  d.bind("recording_engine_status",
         {[](CommandCall&) -> Result<Json> { return to_json(RecordingEngineStatus{}); }});
  d.bind("recording_engine_download", {[](CommandCall&) -> Result<Json> { return err(kEngineNotNeeded); }});
}

}  // namespace vantorel
