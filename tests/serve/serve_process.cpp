#include "tests/serve/serve_process.hpp"

#include <boost/asio/read_until.hpp>
// Boost 1.81's Boost.Process needs these before it and does not include them itself when it
// uses std::filesystem.
#include <boost/optional.hpp>
#include <type_traits>
//
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <chrono>
#include <regex>
#include <stdexcept>

namespace pluvara::testing {

namespace bp = boost::process::v2;

struct ServeProcess::Child {
  bp::process process;
};

ServeProcess::ServeProcess(const std::filesystem::path& binary) {
  child_ = std::make_unique<Child>(
      Child{bp::process(ctx_, binary.string(), {}, bp::process_stdio{{}, out_, {}})});

  std::string buffer;
  bool done = false;
  boost::system::error_code readError;
  boost::asio::async_read_until(out_, boost::asio::dynamic_buffer(buffer), '\n',
                                [&](boost::system::error_code ec, std::size_t) {
                                  readError = ec;
                                  done = true;
                                });
  ctx_.run_for(std::chrono::seconds(20));
  if (!done || readError) {
    child_->process.terminate();
    throw std::runtime_error("pluvara-serve printed no first line");
  }
  firstLine_ = buffer.substr(0, buffer.find('\n'));
  std::smatch m;
  static const std::regex kLine(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)$)");
  if (std::regex_match(firstLine_, m, kLine)) {
    port_ = static_cast<unsigned short>(std::stoi(m[1]));
    token_ = m[2];
  }
}

ServeProcess::~ServeProcess() {
  if (!stopped_) {
    boost::system::error_code ec;
    child_->process.terminate(ec);
  }
}

int ServeProcess::stop() {
  stopped_ = true;
  child_->process.request_exit();
  int code = -1;
  bool done = false;
  child_->process.async_wait([&](boost::system::error_code ec, int exitCode) {
    if (!ec) code = exitCode;
    done = true;
  });
  ctx_.restart();
  ctx_.run_for(std::chrono::seconds(20));
  if (!done) {
    boost::system::error_code ec;
    child_->process.terminate(ec);
    return -1;
  }
  return code;
}

}  // namespace pluvara::testing
