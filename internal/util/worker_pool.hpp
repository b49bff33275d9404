#pragma once
// Runs tasks on threads that stay a while after their task. A fresh thread pays again for its
// stack and for its allocator's pages, which for an answer of megabytes costs more than building
// the answer; a thread that stays has them in place for the next call. A task never waits for
// another: when no thread is free, a new one starts.

#include <chrono>
#include <functional>
#include <memory>

namespace pluvara::util {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds keepIdle = std::chrono::seconds(60));
  // Waits for the tasks already handed over; the threads then end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  struct Shared;
  // Threads hold the shared part, not the pool, so one still returning after the pool is gone
  // touches nothing freed.
  static void work(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> shared_;
};

}  // namespace pluvara::util
