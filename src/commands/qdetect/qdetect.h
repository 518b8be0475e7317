#pragma once
// Question detection on the machine: a small quantized instruction model on
// the engine thread "qdetect" answers whether a line is a question or a
// request addressed to the user.
#include <filesystem>
#include <future>
#include <string>
#include <variant>

#include "commands/engine_worker.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

namespace qdetect {

inline constexpr unsigned kAnnouncedSizeMb = 420;

struct LoadJob {
  std::filesystem::path model;
  std::filesystem::path tokenizer;
  std::promise<VoidResult> reply;
};
struct ClassifyJob {
  std::string text;
  std::promise<Result<bool>> reply;
};
struct UnloadJob {
  std::promise<void> reply;
};
using Job = std::variant<LoadJob, ClassifyJob, UnloadJob>;

extern const EngineNames kNames;

Result<std::filesystem::path> model_path(const fw::App& app);
Result<std::filesystem::path> tokenizer_path(const fw::App& app);
Result<JobSender<Job>> sender(fw::App& app);
void worker_loop(JobReceiver<Job> jobs);

}  // namespace qdetect

void register_qdetect_commands(Dispatcher& d);

}  // namespace vantorel
