#pragma once
// A small libcurl client for the serve tests: one request at a time, and an event stream reader.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluvara::testing {

struct HttpResult {
  long status = 0;  // 0 when the request did not complete
  std::string contentType;
  std::string headers;  // the raw header block
  std::string body;
};

// Any method; a body goes with every method but GET. Extra headers as "Name: value".
HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::vector<std::string>& headers = {});

// Reads GET /events on a thread of its own until destroyed.
class EventReader {
 public:
  EventReader(unsigned short port, const std::string& target);
  ~EventReader();

  // Waits until the text read so far contains needle, up to 20 s.
  bool waitFor(const std::string& needle);
  std::string text();
  long status();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  long status_ = 0;
  bool finished_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pluvara::testing
