#include "commands/engine_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace vantorel;
using namespace std::chrono_literals;

namespace {

const EngineNames kNames{"test-engine", "движок недоступен", "движок завершился", "spawn test worker"};

// A job of the test engine: wait for a gate (optional), then answer with the
// value, or throw to end the worker thread.
struct TestJob {
  int value = 0;
  bool die = false;
  std::shared_future<void> gate;
  std::promise<Result<int>> reply;
};

struct TestEngine {
  EngineNames names = kNames;
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> slot;
  std::atomic<int> starts{0};
  std::atomic<int> taken{0};  // jobs the worker has taken off the queue
  std::vector<int> served;  // touched by the worker only, read after it answered

  Result<JobSender<TestJob>> sender() {
    return engine_sender<TestJob>(mu, slot, names, [this](JobReceiver<TestJob> rx) {
      starts++;
      while (auto job = rx.next()) {
        taken++;
        taken.notify_all();
        if (job->gate.valid()) job->gate.wait();
        if (job->die) throw std::runtime_error("fault inside a job");
        served.push_back(job->value);
        job->reply.set_value(job->value * 10);
      }
    });
  }

  Result<int> run(int value, std::shared_future<void> gate = {}, bool die = false) {
    return flatten(run_job<Result<int>>(sender(), names, [&](std::promise<Result<int>> p) {
      return TestJob{value, die, gate, std::move(p)};
    }));
  }
};

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (auto* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(f, n);
    names.push_back(n);
  }
  closedir(d);
  return names;
}

}  // namespace

TEST(EngineWorker, ServesJobsOneAtATimeInArrivalOrder) {
  TestEngine engine;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // The first job holds the worker until every other job has been queued;
  // the jobs are sent from one thread, so their arrival order is known.
  auto tx = engine.sender();
  ASSERT_TRUE(tx.ok()) << tx.error();
  std::vector<std::future<Result<int>>> answers;
  for (int i = 0; i < 10; ++i) {
    std::promise<Result<int>> p;
    answers.push_back(p.get_future());
    ASSERT_TRUE(tx->send(TestJob{i, false, i == 0 ? gate : std::shared_future<void>{}, std::move(p)}));
  }
  open.set_value();
  for (int i = 0; i < 10; ++i) {
    auto r = answers[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, i * 10);
  }
  EXPECT_EQ(engine.served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(engine.starts.load(), 1);
}

TEST(EngineWorker, ConcurrentFirstCallsStartOneNamedThread) {
  TestEngine engine;
  engine.names.thread = "test-single";  // no other test's thread has this name
  std::latch go(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      go.arrive_and_wait();
      EXPECT_TRUE(engine.run(i).ok());
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(engine.starts.load(), 1);
  int named = 0;
  for (const auto& n : thread_names()) named += n == "test-single";
  EXPECT_EQ(named, 1);
}

TEST(EngineWorker, DeadWorkerDropsQueuedJobsThenRefusesSends) {
  TestEngine engine;
  ASSERT_TRUE(engine.run(1).ok());
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  auto dying = std::async(std::launch::async, [&] { return engine.run(0, gate, /*die=*/true); });
  // The worker holds the dying job at its gate ...
  for (int seen = engine.taken.load(); seen < 2; seen = engine.taken.load()) engine.taken.wait(seen);
  // ... while three more wait behind it: sent from here, they are queued once send returns.
  auto tx = engine.sender();
  ASSERT_TRUE(tx.ok()) << tx.error();
  std::vector<std::future<Result<int>>> queued;
  for (int i = 0; i < 3; ++i) {
    std::promise<Result<int>> p;
    queued.push_back(p.get_future());
    ASSERT_TRUE(tx->send(TestJob{i, false, {}, std::move(p)}));
  }
  open.set_value();

  auto d = dying.get();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "движок завершился");
  // Dropped unanswered (which a caller reads as the text above), never served.
  for (auto& q : queued) EXPECT_THROW(q.get(), std::future_error);
  EXPECT_EQ(engine.served, (std::vector<int>{1}));
  EXPECT_EQ(engine.taken.load(), 2);
  auto later = engine.run(7);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "движок недоступен");
  EXPECT_EQ(engine.starts.load(), 1);  // never restarted
}

TEST(EngineWorker, AbandonedJobStillRunsBeforeTheNext) {
  TestEngine engine;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  {
    // The caller goes away at once: its reply is discarded, the job is not.
    auto s = engine.sender();
    ASSERT_TRUE(s.ok());
    std::promise<Result<int>> p;
    ASSERT_TRUE(s->send(TestJob{5, false, gate, std::move(p)}));
  }
  auto next = std::async(std::launch::async, [&] { return engine.run(6); });
  EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
  open.set_value();
  auto r = next.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(engine.served, (std::vector<int>{5, 6}));
}

TEST(EngineWorker, ThreadEndsWhenEverySenderIsGone) {
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  {
    std::mutex mu;
    std::shared_ptr<EngineJobQueue> slot;
    auto s = engine_sender<TestJob>(mu, slot, kNames, [ended](JobReceiver<TestJob> rx) {
      while (rx.next()) {
      }
      ended->set_value();
    });
    ASSERT_TRUE(s.ok());
  }
  EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
}
