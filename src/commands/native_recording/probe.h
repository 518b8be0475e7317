#pragma once
// Whether native recording can run here, which displays it can record and
// which microphones exist; the recording engine commands, which on this
// system have nothing to manage.
#include <string>
#include <vector>

#include "commands/native_recording/records.h"
#include "util/result.h"

namespace vantorel {

class Dispatcher;
struct RecordingCapability;

// The X server's monitors in its order, numbered from 0. Failure text:
// "не удалось получить список экранов: {}".
Result<std::vector<NativeDisplay>> list_displays();

// The probe's answer for a capability already found out.
NativeRecordingSupport support_report(const RecordingCapability& capability);
NativeRecordingSupport support_report();

// PulseAudio's input sources without the monitors of sinks, in the server's
// order; the default source is flagged. Empty when the server cannot be asked.
std::vector<AudioInput> microphones();

inline constexpr char kEngineNotNeeded[] = "На этой платформе движок записи не нужен";

void register_native_recording_probe_commands(Dispatcher& d);

}  // namespace vantorel
