#pragma once
// A local engine keeps its model on one long-lived thread of its own and
// serves jobs from a first-in, first-out channel, one at a time. Commands never
// touch a model: they send a job carrying a one-shot reply and wait for it.
//
// The channel has any number of senders and one receiver. The receiver ends
// with the engine thread; from then on every send fails, and jobs still queued
// are dropped unanswered (their waiters see a broken promise). The engine
// thread ends when every sender is gone.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "framework/pool.h"
#include "util/result.h"

namespace vantorel {

// What the managed state keeps in an engine's slot: a type-erased sender.
struct EngineJobQueue {
  virtual ~EngineJobQueue() = default;
};

// The engine's own words for the failures of this machinery.
struct EngineNames {
  const char* thread;        // at most 15 bytes (Linux)
  const char* unavailable;   // the engine thread is gone: a send failed
  const char* ended;         // the job was dropped without a reply
  const char* spawn_failed;  // the system refused to start the thread
};

namespace engine_detail {
template <class Job>
struct Core {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace engine_detail

template <class Job>
class JobSender : public EngineJobQueue {
 public:
  explicit JobSender(std::shared_ptr<engine_detail::Core<Job>> core) : core_(std::move(core)) {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  JobSender(const JobSender& other) : JobSender(other.core_) {}
  JobSender& operator=(const JobSender&) = delete;
  ~JobSender() override {
    std::lock_guard lk(core_->mu);
    if (--core_->senders == 0) core_->cv.notify_all();
  }

  // False when the engine thread has ended; the job is then dropped here.
  bool send(Job job) const {
    {
      std::lock_guard lk(core_->mu);
      if (core_->receiver_alive) {
        core_->queue.push_back(std::move(job));
        core_->cv.notify_one();
        return true;
      }
    }
    return false;  // `job` (and its reply) is destroyed outside the lock
  }

 private:
  std::shared_ptr<engine_detail::Core<Job>> core_;
};

template <class Job>
class JobReceiver {
 public:
  explicit JobReceiver(std::shared_ptr<engine_detail::Core<Job>> core) : core_(std::move(core)) {}
  JobReceiver(JobReceiver&&) noexcept = default;
  JobReceiver& operator=(JobReceiver&&) noexcept = default;
  JobReceiver(const JobReceiver&) = delete;
  ~JobReceiver() {
    if (!core_) return;
    std::deque<Job> dropped;
    {
      std::lock_guard lk(core_->mu);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
  }

  // The next job in arrival order, waiting while there is none; nullopt once
  // every sender is gone and the queue is empty.
  std::optional<Job> next() {
    std::unique_lock lk(core_->mu);
    core_->cv.wait(lk, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    Job job = std::move(core_->queue.front());
    core_->queue.pop_front();
    return job;
  }

 private:
  std::shared_ptr<engine_detail::Core<Job>> core_;
};

template <class Job>
std::pair<JobSender<Job>, JobReceiver<Job>> make_job_channel() {
  auto core = std::make_shared<engine_detail::Core<Job>>();
  return {JobSender<Job>(core), JobReceiver<Job>(core)};
}

template <class Job>
using WorkerLoop = std::function<void(JobReceiver<Job>)>;

// A clone of the engine's sender, starting the engine thread when the slot is
// empty. `mu` guards `slot`, so concurrent first calls start one thread. The
// thread is never joined; an exception out of `loop` ends it (the engine is
// then unavailable until the application restarts).
template <class Job>
Result<JobSender<Job>> engine_sender(std::mutex& mu, std::shared_ptr<EngineJobQueue>& slot,
                                     const EngineNames& names, WorkerLoop<Job> loop) {
  std::lock_guard lk(mu);
  if (!slot) {
    auto [tx, rx] = make_job_channel<Job>();
    try {
      std::string name = names.thread;
      std::thread t([rx = std::move(rx), loop = std::move(loop), name]() mutable {
        fw::set_thread_name(name);
        try {
          loop(std::move(rx));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[%s] worker ended abnormally: %s\n", name.c_str(), e.what());
        } catch (...) {
          std::fprintf(stderr, "[%s] worker ended abnormally\n", name.c_str());
        }
      });
      t.detach();
    } catch (const std::system_error&) {
      return err(names.spawn_failed);
    }
    slot = std::make_shared<JobSender<Job>>(std::move(tx));
  }
  return JobSender<Job>(*std::static_pointer_cast<JobSender<Job>>(slot));
}

// Sends the job that `make` builds around a fresh reply promise and waits for
// the reply on the calling thread (a blocking-pool thread, never the main one).
template <class Reply, class Job, class Maker>
Result<Reply> run_job(const Result<JobSender<Job>>& sender, const EngineNames& names, Maker&& make) {
  if (!sender) return err(sender.error());
  std::promise<Reply> promise;
  std::future<Reply> reply = promise.get_future();
  if (!sender->send(make(std::move(promise)))) return err(names.unavailable);
  try {
    if constexpr (std::is_void_v<Reply>) {
      reply.get();
      return {};
    } else {
      return reply.get();
    }
  } catch (const std::future_error&) {
    return err(names.ended);
  }
}

// Jobs whose reply is itself a value or an error: the two error layers merge.
template <class T>
Result<T> flatten(Result<Result<T>>&& r) {
  if (!r) return err(r.error());
  return std::move(r).value();
}

}  // namespace vantorel
