#pragma once
// The real pluvara-serve binary, started for one test and stopped with SIGTERM.

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <filesystem>
#include <memory>
#include <string>

namespace pluvara::testing {

class ServeProcess {
 public:
  // Starts the binary with the current environment and reads its first line.
  explicit ServeProcess(const std::filesystem::path& binary);
  ~ServeProcess();

  const std::string& firstLine() const { return firstLine_; }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }

  // Sends SIGTERM and waits; gives the exit code.
  int stop();

 private:
  struct Child;
  boost::asio::io_context ctx_;
  boost::asio::readable_pipe out_{ctx_};
  std::unique_ptr<Child> child_;
  std::string firstLine_;
  unsigned short port_ = 0;
  std::string token_;
  bool stopped_ = false;
};

}  // namespace pluvara::testing
