/*
 * Connects the application's qdetect commands to a worker thread that owns the detector. A command
 * builds a job holding a promise, sends it through sender, and waits for the reply that
 * worker_loop sets after calling the engine. The status command needs no worker and looks at the
 * files alone.
 */
#include "commands/qdetect/qdetect.h"

#include "commands/download.h"
#include "commands/qdetect/engine.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace qdetect {

const EngineNames kNames{"qdetect", "поток детектора вопросов недоступен", "поток детектора вопросов завершился",
                         "spawn qdetect worker"};

Result<fs::path> model_path(const fw::App& app) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  return *root / kQdetectModelFile;
}

Result<fs::path> tokenizer_path(const fw::App& app) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  return *root / kQdetectTokenizerFile;
}

Result<JobSender<Job>> sender(fw::App& app) {
  // The log directory is set before a job can be sent, so messages from loading the model already
  // have a place to go.
  route_library_log(app.paths().log_dir);
  auto& state = app.state<QuestionDetector>();
  return engine_sender<Job>(state.mu, state.sender, kNames, worker_loop);
}

void worker_loop(JobReceiver<Job> jobs) {
  // The engine lives on this thread's stack, so the model needs no lock, and it is freed when the
  // job stream ends. Jobs run one at a time: a classification queued behind a load waits for it.
  DetectorEngine engine;
  while (auto job = jobs.next()) {
    std::visit(
        [&](auto& j) {
          using T = std::decay_t<decltype(j)>;
          if constexpr (std::is_same_v<T, LoadJob>) {
            j.reply.set_value(engine.load(j.model, j.tokenizer));
          } else if constexpr (std::is_same_v<T, ClassifyJob>) {
            j.reply.set_value(engine.classify(j.text));
          } else {
            // This branch takes whatever job type is not named above, so a new type with a void
            // reply would unload the model unless it gets its own branch. The reply comes after
            // the unload, so the caller resumes once the model is gone.
            engine.unload();
            j.reply.set_value();
          }
        },
        *job);
  }
}

}  // namespace qdetect

namespace {

bool regular_file(const fs::path& p) {
  // The error_code form does not throw on a file-system error; a path that cannot be examined
  // counts as not downloaded.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<Json> status_command(CommandCall& c) {
  auto model = qdetect::model_path(c.app);
  if (!model) return err(model.error());
  auto tokenizer = qdetect::tokenizer_path(c.app);
  if (!tokenizer) return err(tokenizer.error());
  // Both files must be there; a model without its tokenizer is reported as not downloaded.
  bool downloaded = regular_file(*model) && regular_file(*tokenizer);
  return Json{{"downloaded", downloaded}, {"sizeMb", qdetect::kAnnouncedSizeMb}, {"path", model->string()}};
}

Result<Json> load_command(CommandCall& c) {
  auto model = qdetect::model_path(c.app);
  if (!model) return err(model.error());
  auto tokenizer = qdetect::tokenizer_path(c.app);
  if (!tokenizer) return err(tokenizer.error());
  // Checked before the job is sent, and so even when a model is already loaded: if a file has
  // since gone, this command fails although the engine could still answer.
  if (!regular_file(*model) || !regular_file(*tokenizer))
    return err("модель детектора вопросов не скачана — «Настройки → Модели и слоты»");
  // There are two layers of failure, reaching the worker and the load itself; flatten makes one
  // result of them.
  auto r = flatten(run_job<VoidResult>(qdetect::sender(c.app), qdetect::kNames, [&](std::promise<VoidResult> p) {
    return qdetect::Job{qdetect::LoadJob{*model, *tokenizer, std::move(p)}};
  }));
  if (!r) return err(r.error());
  return Json(nullptr);
}

Result<Json> unload_command(CommandCall& c) {
  // Unloading has no result of its own, so only the failure to run the job is left to report.
  auto r = run_job<void>(qdetect::sender(c.app), qdetect::kNames,
                         [](std::promise<void> p) { return qdetect::Job{qdetect::UnloadJob{std::move(p)}}; });
  if (!r) return err(r.error());
  return Json(nullptr);
}

Result<Json> classify_command(CommandCall& c) {
  auto text = c.args.str("text");
  // Whether a model is loaded is not checked here; the engine decides that on its own thread,
  // where no other job can change it in between.
  auto r = flatten(run_job<Result<bool>>(qdetect::sender(c.app), qdetect::kNames, [&](std::promise<Result<bool>> p) {
    return qdetect::Job{qdetect::ClassifyJob{std::move(text), std::move(p)}};
  }));
  if (!r) return err(r.error());
  return Json(*r);
}

}  // namespace

void register_qdetect_commands(Dispatcher& d) {
  d.bind("qdetect_status", {status_command});
  // This command and the two below wait for the worker's reply, which can take as long as a model
  // load, so they run on the blocking pool.
  d.bind("qdetect_load", {load_command, {}, Runner::blocking_pool});
  d.bind("qdetect_unload", {unload_command, {}, Runner::blocking_pool});
  d.bind("qdetect_classify", {classify_command, {}, Runner::blocking_pool});
}

}  // namespace vantorel
