#pragma once
// The operation table: name -> strict decoding of positional JSON arguments -> App -> JSON.

#include <functional>
#include <string>
#include <vector>

#include "internal/util/error.hpp"
#include "internal/util/worker_pool.hpp"

namespace pluvara {
class App;
}

namespace pluvara::bridge {

struct Reply {
  bool ok = false;
  std::string body;  // ok: the value as JSON text ("null" for none); else the error's text
};

using Settle = std::function<void(Reply)>;

class Bridge {
 public:
  explicit Bridge(App& app) : app_(app) {}

  // Runs the named operation on a worker thread and settles exactly once, on that thread.
  // argsJson is the JSON array of positional arguments.
  void Call(std::string op, std::string argsJson, Settle settle);

  // The same, on the calling thread.
  Reply CallNow(const std::string& op, const std::string& argsJson);

  // Looks the name up and decodes the arguments exactly as CallNow does, without running
  // anything: CallNow's error for a call it would refuse before the operation starts.
  static Status CheckCall(const std::string& op, const std::string& argsJson);

  static const std::vector<std::string>& Operations();

 private:
  App& app_;
  util::WorkerPool workers_;
};

}  // namespace pluvara::bridge
