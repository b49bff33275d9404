#pragma once
// What the core asks of whoever shows the page: the desktop window or pluvara-serve.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/util/error.hpp"

namespace pluvara::bridge {

struct FileFilter {
  std::string name;                   // shown to the user, e.g. "Chrome 扩展包 (*.zip)"
  std::vector<std::string> patterns;  // e.g. "*.zip"; matched without regard to case
};

class Context {
 public:
  virtual ~Context() = default;
  // Delivers a named event with ordered arguments to the page; events sent before the page is
  // ready are queued, never dropped. Callable from any thread.
  virtual void Emit(const std::string& event, const nlohmann::json& args) = 0;
  // Shows an open-file dialog and waits for it; the empty text when the user cancels.
  // Callable from any thread but the window's own.
  virtual Result<std::string> OpenFile(const std::string& title,
                                       const std::vector<FileFilter>& filters) = 0;
  // Shows a save-file dialog proposing suggestedName and waits for it; the empty text when the
  // user cancels. The dialog itself asks before an existing file is replaced.
  virtual Result<std::string> SaveFile(const std::string& title, const std::string& suggestedName,
                                       const std::vector<FileFilter>& filters) = 0;
};

}  // namespace pluvara::bridge
