// pluvara-serve: the page and the operation table over loopback HTTP, for browser tests and UI
// work. Prints "http://127.0.0.1:PORT/?token=TOKEN" as its first line, then serves until
// SIGINT or SIGTERM. PLUVARA_SERVE_MIRRORS (comma-separated base addresses) replaces the
// built-in browser's download mirrors.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app.hpp"
#include "internal/api/server.hpp"
#include "internal/bridge/bridge.hpp"
#include "internal/platform/instance_lock.hpp"
#include "internal/platform/paths.hpp"
#include "internal/web/guard.hpp"
#include "serve/serve_context.hpp"
#include "serve/server.hpp"

namespace {

// A whole number from the environment within [min, max]; nothing when unset or empty.
pluvara::Result<std::optional<long>> envNumber(const char* name, long min, long max) {
  const char* raw = std::getenv(name);
  if (!raw || !*raw) return std::nullopt;
  std::string_view text(raw);
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return pluvara::fail(std::string(name) + " must be a number from " + std::to_string(min) +
                         " to " + std::to_string(max) + ", not \"" + raw + "\"");
  }
  return value;
}

// Snapshot mirrors from a comma-separated list of base addresses, so tests can serve the
// built-in browser from loopback; unset or empty keeps the public ones.
pluvara::AppOptions appOptions() {
  pluvara::AppOptions out;
  const char* raw = std::getenv("PLUVARA_SERVE_MIRRORS");
  std::string_view rest = raw ? raw : "";
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.mirrors.emplace_back(item);
  }
  return out;
}

}  // namespace

int main() {
  using namespace pluvara;

  serve::ServerOptions options;
  options.token = web::newToken();
  auto port = envNumber("PLUVARA_SERVE_PORT", 0, 65535);
  auto keepAlive = envNumber("PLUVARA_SERVE_KEEPALIVE_MS", 1, 3600000);
  for (const auto* r : {&port, &keepAlive}) {
    if (!*r) {
      std::cerr << "pluvara-serve: " << r->error().message << "\n";
      return 2;
    }
  }
  if (*port) options.port = static_cast<unsigned short>(**port);
  if (*keepAlive) options.keepAlive = std::chrono::milliseconds(**keepAlive);

  // One program per data directory: a window or another server on it would write the same
  // database behind this one's back. A directory that cannot be made is left to start-up, which
  // reports it.
  std::optional<platform::DataDirLock> lock;
  if (auto dir = platform::dataDirPath(); dir && platform::makeDirs(*dir)) {
    auto locked = platform::lockDataDir(*dir);
    if (!locked) {
      std::cerr << "pluvara-serve: " << locked.error().message << "\n";
      return 1;
    }
    if (!*locked) {
      std::cerr << "pluvara-serve: " << platform::dataDirInUseText(*dir) << "\n";
      return 1;
    }
    lock = std::move(*locked);
  }

  boost::asio::io_context ioc(1);
  serve::EventHub events;
  serve::DialogQueue dialogs;
  serve::ServeContext ctx(events, dialogs);
  auto app = std::make_unique<App>(appOptions());
  bridge::Bridge bridge(*app);
  // The automation API, switched on and off through the page's settings as in the window.
  auto automation = std::make_unique<api::Server>(*app);
  app->attachApi(automation.get());
  serve::Server server(
      ioc, options,
      [&bridge](std::string op, std::string args, bridge::Settle settle) {
        bridge.Call(std::move(op), std::move(args), std::move(settle));
      },
      events, dialogs);
  if (auto listening = server.listen(); !listening) {
    std::cerr << "pluvara-serve: " << listening.error().message << "\n";
    return 1;
  }
  // Handled before the address is printed: whoever reads it may signal at once.
  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    ioc.stop();
  });
  std::cout << "http://127.0.0.1:" << server.port() << "/?token=" << options.token << std::endl;

  // Operations wait for start-up, so the server answers (slowly) while it runs.
  std::thread startup([&] { app->startup(&ctx); });

  ioc.run();

  startup.join();
  (void)automation->apply(false, 0, "");
  app->shutdown();
  if (server.callsInFlight() > 0) {
    // Their worker threads still hold the App and the loop; leave without destroying either.
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  return 0;
}
