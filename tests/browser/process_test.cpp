#include "internal/platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace pluvara::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeScript(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// Field 6 of /proc/<pid>/stat: the session the process belongs to.
long sessionOf(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid, pgrp, session;
  in >> state >> ppid >> pgrp >> session;
  return session;
}

TEST(Process, RunsWithoutShellInOwnSessionAndIsReaped) {
  TempDir dir;
  auto log = dir / "out.log";
  std::ofstream(log) << "stale text that must go";
  ProcessSpec spec;
  spec.exe = "/bin/sh";
  // "$1" stays one argument: nothing here passes through a shell's word splitting.
  spec.args = {"-c", "echo \"[$1]\"; echo \"tz=$TZ\"; echo err >&2; sleep 0.3; exit 4", "sh",
               "a b; 'c' $(x)"};
  spec.env = {"TZ=Asia/Shanghai", "PATH=/usr/bin:/bin"};
  spec.output = log;
  auto p = Process::start(spec);
  ASSERT_TRUE(p) << p.error().message;
  const int pid = (*p)->pid();
  EXPECT_EQ(sessionOf(pid), pid);
  EXPECT_FALSE((*p)->done().raised());

  // Several waiters, one of them arriving after the signal was raised.
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { (*p)->done().wait(); });
  for (auto& w : waiters) w.join();
  EXPECT_TRUE((*p)->done().waitFor(0ms));
  (*p)->done().wait();

  EXPECT_EQ((*p)->exitCode(), 4);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "left a zombie";
  EXPECT_EQ(readFile(log), "[a b; 'c' $(x)]\ntz=Asia/Shanghai\nerr\n");
  (*p)->kill();  // ended and reaped: left alone
}

TEST(Process, KillEndsProcessGroupAndUnopenableOutputIsDiscarded) {
  TempDir dir;
  ProcessSpec spec;
  spec.exe = "/bin/sh";
  spec.args = {"-c", "sleep 30 & sleep 30"};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.output = dir / "missing-dir" / "out.log";
  auto p = Process::start(spec);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE((*p)->done().waitFor(200ms));
  (*p)->kill();
  EXPECT_TRUE((*p)->done().waitFor(5s));
  EXPECT_EQ((*p)->exitCode(), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-dir"));
}

TEST(Process, StartFailureIsReported) {
  TempDir dir;
  std::ofstream(dir / "not-executable") << "data";
  for (auto exe : {dir / "absent", dir / "not-executable", dir.path()}) {
    ProcessSpec spec;
    spec.exe = exe;
    auto p = Process::start(spec);
    ASSERT_FALSE(p) << exe;
    EXPECT_NE(p.error().message.find(exe.string()), std::string::npos) << p.error().message;
  }
}

TEST(Process, DroppedHandleStillReapsLiveChild) {
  int pid = 0;
  {
    ProcessSpec spec;
    spec.exe = "/bin/sh";
    spec.args = {"-c", "sleep 0.2"};
    auto p = Process::start(spec);
    ASSERT_TRUE(p);
    pid = (*p)->pid();
  }
  for (int i = 0; i < 100 && std::filesystem::exists("/proc/" + std::to_string(pid)); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(RunWithDeadline, CollectsOutputStatusAndKillsAtDeadline) {
  struct Case {
    std::string script;
    std::string out;
    int code;
    bool timedOut;
  } cases[] = {
      {"echo ' 1.2.3 '; echo noise >&2", " 1.2.3 \n", 0, false},
      {"printf x; exit 3", "x", 3, false},
      {"echo early; exec sleep 30", "early\n", -1, true},
      // The child leaves a grandchild holding the pipe: the deadline still holds.
      {"(sleep 30 &) ; echo done", "done\n", 0, false},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = runWithDeadline("/bin/sh", {"-c", c.script}, 500ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->timedOut, c.timedOut) << c.script;
    if (!c.timedOut) {
      EXPECT_EQ(r->exitCode, c.code) << c.script;
    }
    EXPECT_LT(took, 10s) << c.script;
  }
  EXPECT_FALSE(runWithDeadline("/nonexistent/program", {}, 500ms));
}

TEST(LookPath, FirstExecutableFileOnPathWins) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "c");
  std::filesystem::create_directories(dir / "a" / "tool");  // a directory is no match
  std::ofstream(dir / "b" / "tool") << "not executable";    // nor a plain file
  writeScript(dir / "c" / "tool", "exit 0");
  writeScript(dir / "c" / "other", "exit 0");
  std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
  ScopedEnv env("PATH", path.c_str());
  EXPECT_EQ(lookPath("tool"), dir / "c" / "tool");
  EXPECT_EQ(lookPath("absent"), std::filesystem::path());
  EXPECT_EQ(lookPath((dir / "c" / "other").string()), dir / "c" / "other");
  EXPECT_EQ(lookPath(""), std::filesystem::path());
}

}  // namespace
}  // namespace pluvara::platform
