/*
 * Runs posted closures on a fixed number of threads that share one mutex-guarded queue. A post
 * appends a task and wakes one worker; the worker takes the front task and runs it with the lock
 * released, so tasks may post more work. Shutdown raises a flag and joins; workers leave only when
 * they find the queue empty, so tasks accepted earlier still run.
 */
#include "framework/pool.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace fw {

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

TaskPool::TaskPool(std::string name, unsigned threads) : name_(std::move(name)) {
  // With no threads, posted tasks would wait in the queue for ever.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this, i] {
      set_thread_name(name_ + "-" + std::to_string(i));
      loop();
    });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    // Once shutdown has begun, a new task is dropped without notice.
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::shutdown() {
  {
    std::lock_guard lk(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void TaskPool::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task never takes its pool down with it.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[%s] task ended abnormally: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[%s] task ended abnormally\n", name_.c_str());
    }
  }
}

}  // namespace fw
