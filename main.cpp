// Entry: reads the command line, makes sure one program runs per data directory, opens the
// window on the one App, and ends the process once the window is closed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app.hpp"
#include "internal/api/server.hpp"
#include "internal/bridge/bridge.hpp"
#include "internal/cli/command_line.hpp"
#include "internal/platform/instance_lock.hpp"
#include "internal/platform/paths.hpp"
#include "internal/shell/instance_id.hpp"
#include "internal/shell/shell.hpp"

namespace {

// The same words as a start-up the App aborts, and the same status.
[[noreturn]] void abortStartup(const std::string& why) {
  std::fprintf(stderr, "Pluvara 启动失败: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pluvara;

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  switch (const auto parsed = cli::parseCommandLine(args); parsed.command) {
    case cli::Command::Help:
      std::fputs(cli::helpText(platform::findDataDir()).c_str(), stdout);
      return 0;
    case cli::Command::Version:
      std::puts(cli::versionText().c_str());
      return 0;
    case cli::Command::Bad:
      std::fprintf(stderr, "pluvara: 无法识别的参数: %s\n\n%s", parsed.offending.c_str(),
                   cli::helpText(platform::findDataDir()).c_str());
      return cli::kBadUsageStatus;
    case cli::Command::Run:
      break;
  }

  const auto dataDir = platform::findDataDir();
  if (!dataDir) abortStartup(dataDir.error().message);
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dataDir->dir, ec);
  if (ec) canonical = dataDir->dir;

  App app;
  bridge::Bridge bridge(app);
  shell::Shell shell(
      shell::WindowSettings{
          .title = "Pluvara · 浏览器多开器",
          .width = 1080,
          .height = 720,
          .minWidth = 900,
          .minHeight = 600,
          // Opaque: an alpha of 1/255 needs a compositor to show anything but black, and the
          // window must look the same on every desktop before the page paints.
          .background = {.red = 248, .green = 250, .blue = 252, .alpha = 255},
          .applicationId = shell::applicationId(canonical),
          .iconName = shell::kBaseApplicationId,
          // The page's text stack (frontend/src/index.css), sans-serif aside.
          .fontFamilies = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "PingFang SC",
                           "Hiragino Sans GB", "Microsoft YaHei"},
      },
      shell::Handlers{
          .startup = [&app](bridge::Context* ctx) { app.startup(ctx); },
          .call =
              [&bridge](std::string op, std::string args, bridge::Settle settle) {
                bridge.Call(std::move(op), std::move(args), std::move(settle));
              },
      });

  // Serves the automation API while the window is open, once the user has switched it on. Its
  // thread starts after the shell has set the web process's environment.
  api::Server automation(app);
  app.attachApi(&automation);

  const auto claimed = shell.claim();
  if (claimed && *claimed == shell::Instance::Forwarded) return 0;  // the open window came forward

  Status status;
  std::optional<platform::DataDirLock> lock;
  if (!claimed) {
    status = std::unexpected(claimed.error());
  } else {
    // The desktop session knows one window per directory; pluvara-serve, or a window started
    // where no session bus answers, only shows up here.
    if (auto made = platform::makeDirs(dataDir->dir); !made) abortStartup(made.error().message);
    auto locked = platform::lockDataDir(dataDir->dir);
    if (!locked) abortStartup(locked.error().message);
    if (!*locked) {
      std::fprintf(stderr, "pluvara: %s\n", platform::dataDirInUseText(dataDir->dir).c_str());
      return 1;
    }
    lock = std::move(*locked);
    status = shell.run();
  }
  (void)automation.apply(false, 0, "");
  app.shutdown();
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().message.c_str());

  // Calls still running belong to threads of their own that use the app, the bridge and the
  // shell; destroying those under them would crash a clean exit. Browsers the app started run
  // in sessions of their own and are not affected. The lock goes with the process.
  std::fflush(nullptr);
  std::quick_exit(0);
}
