#pragma once
// The automation API's requests, answered from the same App operations as the page: one
// request in, a status and a JSON body out. Who may ask is decided before (see server.hpp).

#include <string>
#include <string_view>

namespace pluvara {
class App;
}

namespace pluvara::api {

struct Answer {
  int status = 200;
  std::string body;  // JSON; {"error": "<text the page would show>"} for a failure
};

inline constexpr std::string_view kPrefix = "/api/v1";

// Whether a request needs no key: the health check only.
bool isOpen(std::string_view method, std::string_view path);

// Runs the request; it may wait for a browser to start, so it belongs on a thread of its own.
Answer handle(App& app, std::string_view method, std::string_view path, const std::string& body);

// {"error": text} with the given status.
Answer errorAnswer(int status, const std::string& text);

}  // namespace pluvara::api
