/*
 * Supplies the constant table that command dispatch is built on. Dispatcher::bind refuses a name
 * that is not in it, and Dispatcher::handle takes from it the kind that decides where a command
 * runs and the argument list that decode checks. An entry alone does not make a command callable:
 * until a handler is bound to the name, handle returns false for it. The table is made on first
 * use and not changed afterwards, so pointers and references to its entries can be kept.
 */
#include "lib/command_table.h"

namespace vantorel {

namespace {
using K = CommandKind;
using T = ArgType;
// Fills the third field of an ArgSpec, which is false by default. The same key can differ between
// commands: "language" may be left out or null for transcribe_audio, but local_stt_load requires
// it.
constexpr bool opt = true;
}  // namespace

// Decoding walks an entry's argument list, not the page's object, so a key that is not listed here
// is passed over without an error and never reaches the decoded Args.
const std::vector<CommandSpec>& command_table() {
  // Built once, at the first call, even if several threads make it together. The string views must
  // point to literals, as they do here, since a view of a temporary string would dangle. The type
  // sets the accepted range: finish_region_selection takes x = -5 because x is i32, but refuses
  // width = -5 because width is u32. The empty key of save_recording is not looked up, as decode
  // skips raw_body.
  static const std::vector<CommandSpec> table = {
      {"app_close_ack", K::sync, {}},
      {"app_quit", K::sync, {}},
      {"log_event", K::sync, {{"message", T::string}}},
      {"log_file_path", K::sync, {}},
      {"platform_info", K::sync, {}},
      {"request_permission", K::sync, {{"id", T::string}}},
      {"open_settings_pane", K::sync, {{"url", T::string}}},
      {"apply_hotkeys", K::sync, {{"bindings", T::string_map}}},
      {"get_hotkey_failures", K::sync, {}},
      {"show_overlay", K::sync, {}},
      {"hide_overlay", K::sync, {}},
      {"toggle_overlay", K::sync, {}},
      {"is_overlay_visible", K::sync, {}},
      {"toggle_notes_window", K::sync, {}},
      {"is_notes_window_visible", K::sync, {}},
      {"set_edit_mode", K::sync, {{"enabled", T::boolean}}},
      {"set_overlay_click_through", K::sync, {{"enabled", T::boolean}}},
      {"set_content_protection", K::sync, {{"enabled", T::boolean}}},
      {"set_window_opacity", K::sync, {{"label", T::string}, {"opacity", T::f64}}},
      {"notes_load", K::sync, {}},
      {"notes_save", K::sync, {{"notes", T::list}}},
      {"secondary_window_settings", K::sync, {}},
      {"secondary_update_setting", K::sync, {{"key", T::string}, {"value", T::any}}},
      {"start_region_selection", K::async, {}},
      {"finish_region_selection", K::async, {{"x", T::i32}, {"y", T::i32}, {"width", T::u32}, {"height", T::u32}}},
      {"cancel_region_selection", K::sync, {}},
      {"snip_backdrop", K::sync, {}},
      {"take_last_capture", K::sync, {}},
      {"session_list", K::async, {}},
      {"session_save", K::sync, {{"record", T::any}}},
      {"session_delete", K::sync, {{"id", T::string}, {"deleteVideo", T::boolean}}},
      {"export_report", K::sync, {{"fileName", T::string}, {"content", T::string}}},
      {"save_transcript", K::sync, {{"fileName", T::string}, {"content", T::string}}},
      {"save_recording", K::sync, {{"", T::raw_body}}},
      {"storage_usage", K::sync, {}},
      {"storage_clear_logs", K::sync, {}},
      {"open_dir", K::sync, {{"path", T::string}}},
      {"reveal_in_folder", K::sync, {{"path", T::string}}},
      {"native_recording_start", K::async, {{"request", T::record}}},
      {"native_recording_stop", K::async, {}},
      {"native_recording_pause", K::async, {}},
      {"native_recording_resume", K::async, {}},
      {"native_recording_is_active", K::sync, {}},
      {"native_recording_recover", K::async, {}},
      {"system_audio_available", K::sync, {}},
      {"system_audio_start", K::async, {}},
      {"system_audio_stop", K::async, {}},
      {"native_recording_probe", K::sync, {}},
      {"native_recording_microphones", K::sync, {}},
      {"recording_engine_status", K::sync, {}},
      {"recording_engine_download", K::async, {}},
      {"local_stt_download", K::async, {{"id", T::string}}},
      {"diarize_download", K::async, {}},
      {"qdetect_download", K::async, {}},
      {"local_stt_models", K::sync, {}},
      {"local_stt_compute", K::sync, {}},
      {"local_stt_load", K::async,
       {{"modelId", T::string, opt}, {"dir", T::string, opt}, {"language", T::string}, {"numThreads", T::i32},
        {"provider", T::string, opt}}},
      {"local_stt_transcribe", K::async, {{"audioBase64", T::string}}},
      {"local_stt_unload", K::async, {}},
      {"diarize_status", K::sync, {}},
      {"diarize_load", K::async, {}},
      {"diarize_identify", K::async, {{"audioBase64", T::string}}},
      {"diarize_reset", K::async, {}},
      {"qdetect_status", K::sync, {}},
      {"qdetect_load", K::async, {}},
      {"qdetect_classify", K::async, {{"text", T::string}}},
      {"qdetect_unload", K::async, {}},
      {"ai_stream", K::async,
       {{"model", T::string}, {"messages", T::list}, {"temperature", T::f32, opt}, {"maxTokens", T::u32, opt},
        {"jsonMode", T::boolean, opt}, {"reasoning", T::any, opt}, {"onDelta", T::channel}}},
      {"ai_complete", K::async,
       {{"model", T::string}, {"messages", T::list}, {"temperature", T::f32, opt}, {"maxTokens", T::u32, opt},
        {"jsonMode", T::boolean, opt}, {"reasoning", T::any, opt}}},
      {"ai_models", K::async, {}},
      {"ai_balance", K::async, {}},
      {"transcribe_audio", K::async,
       {{"audioBase64", T::string}, {"mime", T::string, opt}, {"language", T::string, opt}, {"model", T::string, opt}}},
      {"kabinet_status", K::sync, {}},
      {"kabinet_pair", K::async, {{"code", T::string}}},
      {"kabinet_unpair", K::sync, {}},
      {"kabinet_me", K::async, {}},
      {"kabinet_hh", K::async, {{"body", T::any, opt}}},
      {"kabinet_upload", K::async, {{"session", T::any}}},
      {"kabinet_prompt_show", K::async, {{"title", T::string}, {"subtitle", T::string}, {"stageId", T::string}}},
      {"kabinet_prompt_hide", K::sync, {}},
      {"hh_open", K::async, {{"show", T::boolean}, {"login", T::boolean, opt}}},
      {"hh_visible", K::sync, {}},
      {"hh_hide", K::sync, {}},
      {"hh_logout", K::async, {}},
      {"hh_call", K::async, {{"op", T::string}, {"args", T::any}, {"timeoutMs", T::u64, opt}}},
      {"send_bug_report", K::async,
       {{"message", T::string}, {"reporter", T::string}, {"diagnostics", T::string, opt}, {"attachments", T::list}}},
  };
  // Handed out by reference, so every caller sees the same entries and find_command can return the
  // address of one.
  return table;
}

// Matches the whole name, case included. Dispatcher::handle dereferences the result without a
// test, which holds because bind has already looked up each name it stores.
const CommandSpec* find_command(std::string_view name) {
  // The loop variable has to be a reference: the address of a copy would be dead once the function
  // returned. If two entries had one name, the first would be found.
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  // Dispatcher::bind turns this into an exception, so a misspelt name fails when it is registered,
  // not when a page first calls it.
  return nullptr;
}

}  // namespace vantorel
