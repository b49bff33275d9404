#include "tests/serve/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace pluvara::testing {

namespace {

size_t appendTo(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string url(unsigned short port, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(port) + target;
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
};

}  // namespace

HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body, const std::vector<std::string>& headers) {
  CurlHandle h;
  HttpResult result;
  curl_easy_setopt(h.curl, CURLOPT_URL, url(port, target).c_str());
  curl_easy_setopt(h.curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, appendTo);
  curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &result.headers);
  h.headers = curl_slist_append(h.headers, "Expect:");
  for (const auto& header : headers) h.headers = curl_slist_append(h.headers, header.c_str());
  curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
  if (method == "POST" || (method != "GET" && !body.empty())) {
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  if (method != "GET" && method != "POST") {
    curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (curl_easy_perform(h.curl) == CURLE_OK) {
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) result.contentType = type;
  }
  return result;
}

EventReader::EventReader(unsigned short port, const std::string& target) {
  thread_ = std::thread([this, port, target] {
    CurlHandle h;
    curl_easy_setopt(h.curl, CURLOPT_URL, url(port, target).c_str());
    curl_easy_setopt(h.curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, 60000L);
    auto onData = +[](char* data, size_t size, size_t count, void* user) -> size_t {
      auto* self = static_cast<EventReader*>(user);
      if (self->stop_) return 0;
      std::lock_guard lock(self->mu_);
      self->text_.append(data, size * count);
      self->cv_.notify_all();
      return size * count;
    };
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, this);
    // Lets a quiet stream notice the destructor.
    auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return static_cast<EventReader*>(user)->stop_ ? 1 : 0;
    };
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_perform(h.curl);
    long status = 0;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    std::lock_guard lock(mu_);
    status_ = status;
    finished_ = true;
    cv_.notify_all();
  });
}

EventReader::~EventReader() {
  stop_ = true;
  thread_.join();
}

bool EventReader::waitFor(const std::string& needle) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
    return text_.find(needle) != std::string::npos || finished_;
  }) && text_.find(needle) != std::string::npos;
}

std::string EventReader::text() {
  std::lock_guard lock(mu_);
  return text_;
}

long EventReader::status() {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace pluvara::testing
