// The least our window costs: the desktop shell with the program's window settings and an
// empty page in place of ours, so whatever the shell sets for its web view applies to both.
// Prints "loaded" once the page has loaded.

#include <cstdio>
#include <string>
#include <utility>

#include "internal/shell/shell.hpp"

int main() {
  pluvara::shell::Shell shell(
      pluvara::shell::WindowSettings{.title = "bare window",
                                     .width = 1080,
                                     .height = 720,
                                     .minWidth = 900,
                                     .minHeight = 600,
                                     .background = {248, 250, 252, 255}},
      pluvara::shell::Handlers{
          .startup = nullptr,
          .call =
              [](std::string op, std::string, pluvara::bridge::Settle settle) {
                if (op == "Loaded") {
                  std::printf("loaded\n");
                  std::fflush(stdout);
                }
                settle(pluvara::bridge::Reply{true, "null"});
              },
      });
  const auto status = shell.run();
  if (!status) std::fprintf(stderr, "bare window: %s\n", status.error().message.c_str());
  return status ? 0 : 1;
}
