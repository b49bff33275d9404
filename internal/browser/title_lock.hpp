#pragma once
// Fixes the document title of every page of a browser over the DevTools protocol.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/browser/probe.hpp"
#include "internal/platform/cdp.hpp"

namespace pluvara::browser {

struct TitleLockOptions {
  ProbeOptions probe;
  std::chrono::milliseconds answerBound{5000};
  // The pause between a new page's creation and the pass that treats it.
  std::chrono::milliseconds newPagePause{300};
};

// The title as a double-quoted JavaScript string literal whose value is exactly the title.
std::string quoteJS(std::string_view text);
// The script that pins document.title, and the <title> element the window shows, to the title.
std::string lockScript(std::string_view title);

// Sets up the lock and gives its connection, or nullptr when it could not be set up. A
// background task keeps treating new pages until the connection ends.
std::shared_ptr<platform::cdp::Connection> lockWindowTitle(int port, const std::string& title,
                                                           const TitleLockOptions& options = {});

}  // namespace pluvara::browser
