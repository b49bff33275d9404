#pragma once
// The automation API's loopback server: 127.0.0.1 only, the key as a bearer token, Host and
// Origin naming our own address, each request on a thread of its own against the App. It runs
// its own I/O thread, so the program that holds it needs no event loop of its own.

#include <chrono>
#include <memory>
#include <string>

#include "app.hpp"

namespace pluvara::api {

struct ServerOptions {
  // How long a request may take to arrive; a body that never ends is dropped after it.
  std::chrono::milliseconds readTimeout{30000};
};

class Server : public ApiHost {
 public:
  explicit Server(App& app, ServerOptions options = {});
  // Stops serving and waits for the requests under way.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Port 0 binds any free port (tests); port() tells which.
  Status apply(bool enabled, int port, const std::string& key) override;
  // The bound port; 0 while not serving.
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pluvara::api
