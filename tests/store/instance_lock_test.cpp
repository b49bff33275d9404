#include "internal/platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace pluvara::testing {
namespace {

bool lockable(const std::filesystem::path& dir) {
  auto attempt = platform::lockDataDir(dir);
  EXPECT_TRUE(attempt) << attempt.error().message;
  return attempt && attempt->has_value();
}

TEST(DataDirLock, OneHolderAtATimeAndFreeOnceReleased) {
  TempDir dir;
  {
    auto first = platform::lockDataDir(dir.path());
    ASSERT_TRUE(first && first->has_value());
    EXPECT_FALSE(lockable(dir.path()));  // a second open of the file, as another program has
    auto moved = std::move(**first);
    first->reset();
    EXPECT_FALSE(lockable(dir.path())) << "a moved lock must still be held";
  }
  EXPECT_TRUE(lockable(dir.path()));
  EXPECT_TRUE(std::filesystem::exists(dir / platform::kLockFileName));
  EXPECT_FALSE(platform::lockDataDir(dir / "missing"));  // an error, not "taken"
}

// Browsers started by the program outlive it; the lock must not live on in them.
TEST(DataDirLock, ProgramsStartedWhileHoldingItDoNotInheritIt) {
  TempDir dir;
  pid_t child = 0;
  {
    auto held = platform::lockDataDir(dir.path());
    ASSERT_TRUE(held && held->has_value());
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
  }
  EXPECT_TRUE(lockable(dir.path()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A holder that dies without cleaning up (a crash, SIGKILL) leaves nothing that blocks.
TEST(DataDirLock, AKilledHolderLeavesNoStaleLock) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = platform::lockDataDir(dir.path());
    const char ok = held && held->has_value() ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  EXPECT_FALSE(lockable(dir.path()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(lockable(dir.path()));
}

}  // namespace
}  // namespace pluvara::testing
