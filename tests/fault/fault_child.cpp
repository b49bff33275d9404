// A process running App for the fault tests, so a test can kill it with SIGKILL in the middle
// of an operation. It starts App on the data directory that APPDATA names, prints "ready", runs
// one operation, prints "ok <value>" or "error <text>", and then either exits or, with "hold",
// waits to be killed.
//
//   fault_child import <archive> [hold]
//   fault_child start <avatar id> [hold]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    say("usage: fault_child import|start <argument> [hold]");
    return 64;
  }
  const std::string op = argv[1], arg = argv[2];
  const bool hold = argc > 3 && std::string(argv[3]) == "hold";

  pluvara::App app;
  if (auto ok = app.runStartup(nullptr); !ok) {
    say("startup-error " + ok.error().message);
    return 2;
  }
  say("ready");
  if (op == "import") {
    auto r = app.ImportPlugin(arg);
    say(r ? "ok " + r->ID : "error " + r.error().message);
  } else if (op == "start") {
    auto r = app.StartAvatar(arg);
    say(r ? "ok" : "error " + r.error().message);
  } else {
    say("error unknown operation " + op);
    return 64;
  }
  while (hold) std::this_thread::sleep_for(std::chrono::hours(1));
  app.shutdown();
  return 0;
}
