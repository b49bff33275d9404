// Tasks run at once even while others block, calls that follow each other land on the thread
// that is already warm, and the pool does not go while a task still runs.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/util/worker_pool.hpp"

namespace pluvara::util {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ABlockedTaskHoldsUpNoOther) {
  WorkerPool pool;
  std::promise<void> release;
  std::promise<std::thread::id> blocked;
  pool.submit([&, gate = release.get_future().share()] {
    blocked.set_value(std::this_thread::get_id());
    gate.wait();
  });
  const auto blockedId = blocked.get_future().get();

  // Ten more while the first still blocks: each one finishes.
  std::vector<std::future<std::thread::id>> ran;
  for (int i = 0; i < 10; ++i) {
    auto p = std::make_shared<std::promise<std::thread::id>>();
    ran.push_back(p->get_future());
    pool.submit([p] { p->set_value(std::this_thread::get_id()); });
  }
  for (auto& f : ran) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_NE(f.get(), blockedId);
  }
  release.set_value();
}

TEST(WorkerPool, CallsThatFollowEachOtherRunOnTheSameThread) {
  WorkerPool pool;
  auto idOfNext = [&] {
    auto p = std::make_shared<std::promise<std::thread::id>>();
    pool.submit([p] { p->set_value(std::this_thread::get_id()); });
    return p->get_future().get();
  };
  const auto first = idOfNext();
  std::this_thread::sleep_for(50ms);  // the thread is back waiting
  EXPECT_EQ(idOfNext(), first);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(idOfNext(), first);
}

TEST(WorkerPool, GoesOnlyOnceItsTasksHaveRun) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(10ms);
    for (int i = 0; i < 4; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(100ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace pluvara::util
