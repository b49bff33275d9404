// Entry: opens the window on the one App, and ends the process once the window is closed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app.hpp"
#include "internal/bridge/bridge.hpp"
#include "internal/shell/shell.hpp"

int main() {
  pluvara::App app;
  pluvara::bridge::Bridge bridge(app);

  pluvara::shell::Shell shell(
      pluvara::shell::WindowSettings{
          .title = "Pluvara · 浏览器多开器",
          .width = 1080,
          .height = 720,
          .minWidth = 900,
          .minHeight = 600,
          // Opaque: an alpha of 1/255 needs a compositor to show anything but black, and the
          // window must look the same on every desktop before the page paints.
          .background = {.red = 248, .green = 250, .blue = 252, .alpha = 255},
      },
      pluvara::shell::Handlers{
          .startup = [&app](pluvara::bridge::Context* ctx) { app.startup(ctx); },
          .call =
              [&bridge](std::string op, std::string args, pluvara::bridge::Settle settle) {
                bridge.Call(std::move(op), std::move(args), std::move(settle));
              },
      });

  const auto status = shell.run();
  app.shutdown();
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().message.c_str());

  // Calls still running belong to threads of their own that use the app, the bridge and the
  // shell; destroying those under them would crash a clean exit. Browsers the app started run
  // in sessions of their own and are not affected.
  std::fflush(nullptr);
  std::quick_exit(0);
}
