#pragma once
// Trying a model in a short-lived child process first: the speech library
// ends the whole process (or crashes) on some broken models instead of
// returning an error.
#include <chrono>
#include <string>
#include <vector>

namespace vantorel {

enum class ProbeOutcome { usable, refused };

// Runs vantorel-model-probe with `args` and waits at most `limit`.
ProbeOutcome probe_model(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace vantorel
