#include "internal/util/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pluvara::util {

struct WorkerPool::Shared {
  explicit Shared(std::chrono::milliseconds keep) : keepIdle(keep) {}

  const std::chrono::milliseconds keepIdle;
  std::mutex mu;
  std::condition_variable wake;   // a task arrived, or the pool is closing
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

void WorkerPool::work(const std::shared_ptr<WorkerPool::Shared>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->tasks.empty()) {
      if (s->closing) break;
      ++s->idle;
      const bool woken =
          s->wake.wait_for(lock, s->keepIdle, [&] { return !s->tasks.empty() || s->closing; });
      --s->idle;
      if (!woken) break;
      continue;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes now, outside the lock
    lock.lock();
  }
  --s->threads;
  s->ended.notify_all();
}

WorkerPool::WorkerPool(std::chrono::milliseconds keepIdle)
    : shared_(std::make_shared<Shared>(keepIdle)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(shared_->mu);
  shared_->closing = true;
  shared_->wake.notify_all();
  shared_->ended.wait(lock, [&] { return shared_->threads == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(shared_->mu);
  shared_->tasks.push_back(std::move(task));
  if (shared_->tasks.size() <= shared_->idle) {
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  std::thread([s = shared_] { work(s); }).detach();
}

}  // namespace pluvara::util
