#pragma once
// FFmpeg reports what it notices about files and encoders (a damaged
// fragment, a packet it could not read) through its own log, which by
// default goes to standard error. Routed here, its warnings and errors go to
// a sink (the application log) one whole line at a time; its chatter below
// warnings is dropped.
#include <functional>
#include <string_view>

namespace vantorel::media {

// Replaces the sink for the whole process; the last one set wins.
void route_log(std::function<void(std::string_view line)> sink);

}  // namespace vantorel::media
