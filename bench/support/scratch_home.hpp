#pragma once
// What the benchmarks that run the whole app share: a data and config home of their own, so no
// run touches the user's, and Debian's Chromium behind a headless wrapper.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/platform/process.hpp"

namespace pluvara::bench {

// A fresh directory from the mkdtemp template, with APPDATA and XDG_CONFIG_HOME inside it and no
// session bus (so no keyring); empty when it could not be made.
inline std::filesystem::path scratchHome(std::string tmpl) {
  if (!mkdtemp(tmpl.data())) return {};
  const std::filesystem::path work = tmpl;
  setenv("APPDATA", (work / "roaming").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return work;
}

// A script in work that runs the installed Chromium headless, as the app would start it; empty
// when Chromium is not installed.
inline std::filesystem::path headlessChromium(const std::filesystem::path& work) {
  const std::filesystem::path chromium = platform::lookPath("chromium");
  if (chromium.empty()) return {};
  const std::filesystem::path wrapper = work / "chromium-headless";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << chromium.string()
                         << "' --no-sandbox --headless=new --disable-gpu "
                            "--disable-background-networking --disable-component-update "
                            "--disable-sync --disable-quic \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return wrapper;
}

}  // namespace pluvara::bench
