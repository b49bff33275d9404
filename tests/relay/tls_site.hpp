#pragma once
// A loopback HTTPS site with a self-signed certificate made for the test: every request gets
// the same small page. Browsers reach it only with certificate errors ignored.

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluvara::testing {

class TlsSite {
 public:
  // Key and certificate are written into dir.
  TlsSite(const std::filesystem::path& dir, std::string page);
  ~TlsSite();
  int port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace pluvara::testing
