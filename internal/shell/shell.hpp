#pragma once
// The desktop window: a GTK window holding a WebKitGTK web view that shows the embedded page,
// carries the page's calls to the core and the core's events to the page.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/bridge/bridge.hpp"
#include "internal/bridge/context.hpp"
#include "internal/util/error.hpp"

namespace pluvara::shell {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  Rgba background;
  // One window per ID in the desktop session; empty runs without that check (tests).
  std::string applicationId;
  // The themed icon shown in the task bar and the window switcher.
  std::string iconName;
  // The text families the page's stylesheet names through var(--ui-fonts, …), in its order; the
  // page gets those this desktop has (see page_fonts.hpp). Empty leaves the page's own stack.
  std::vector<std::string> fontFamilies;
};

// How a start met the desktop session.
enum class Instance {
  First,      // this process owns the application ID and opens the window
  Forwarded,  // a window with the same ID was open and has been asked to come forward
};

struct Handlers {
  // Runs once on a thread of its own, after the window exists, beside the loading page.
  std::function<void(bridge::Context*)> startup;
  // Runs one page call; must settle exactly once, from any thread.
  std::function<void(std::string op, std::string argsJson, bridge::Settle settle)> call;
};

class Shell final : public bridge::Context {
 public:
  // Sets the environment the web process inherits: construct before other threads start.
  Shell(WindowSettings settings, Handlers handlers);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the display and registers the application ID. Fails when there is no display. Call
  // at most once, before run().
  Result<Instance> claim();

  // Opens the window and runs its loop until the window is closed; claims first when claim()
  // was not called, and returns at once when the start was forwarded. Fails when there is no
  // display or the web view cannot be built. Call once.
  Status run();

  void Emit(const std::string& event, const nlohmann::json& args) override;
  Result<std::string> OpenFile(const std::string& title,
                               const std::vector<bridge::FileFilter>& filters) override;
  Result<std::string> SaveFile(const std::string& title, const std::string& suggestedName,
                               const std::vector<bridge::FileFilter>& filters) override;

  struct Gui;  // the GTK side, touched only on the window's thread

 private:
  Status openWindow();
  void activated();
  Result<std::string> fileDialog(const std::string& title, const std::string& suggestedName,
                                 const std::vector<bridge::FileFilter>& filters);

  WindowSettings settings_;
  Handlers handlers_;
  std::unique_ptr<Gui> gui_;
};

}  // namespace pluvara::shell
