// The desktop window with a scripted core in place of App, so tests can drive the transport
// (calls, answers, events, dialogs) through the real web view without a data directory.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "internal/shell/shell.hpp"

namespace {

using pluvara::bridge::Reply;
using pluvara::bridge::Settle;

}  // namespace

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

int main() {
  pluvara::bridge::Context* context = nullptr;
  auto gate = std::make_shared<Gate>();
  pluvara::shell::Shell shell(
      pluvara::shell::WindowSettings{.title = "Pluvara shell probe",
                                     .width = 1080,
                                     .height = 720,
                                     .minWidth = 900,
                                     .minHeight = 600,
                                     .background = {248, 250, 252, 255}},
      pluvara::shell::Handlers{
          .startup =
              [&context](pluvara::bridge::Context* ctx) {
                context = ctx;
                // Sent before the page can listen: must arrive once it says it is ready.
                ctx->Emit("probe:early", nlohmann::json::array({1, "一"}));
              },
          .call =
              [&context, gate](std::string op, std::string args, Settle settle) {
                std::thread([&context, gate, op = std::move(op), args = std::move(args),
                             settle = std::move(settle)] {
                  const auto a = nlohmann::json::parse(args);
                  if (op == "Echo") return settle(Reply{true, a.dump()});
                  if (op == "Fail") return settle(Reply{false, a.at(0).get<std::string>()});
                  if (op == "Wait") {  // answers only after "Release" has been called
                    std::unique_lock lock(gate->mu);
                    gate->cv.wait(lock, [&] { return gate->open; });
                    return settle(Reply{true, a.at(0).dump()});
                  }
                  if (op == "Release") {
                    {
                      std::lock_guard lock(gate->mu);
                      gate->open = true;
                    }
                    gate->cv.notify_all();
                    return settle(Reply{true, "null"});
                  }
                  if (op == "Emit") {
                    context->Emit(a.at(0).get<std::string>(), a.at(1));
                    return settle(Reply{true, "null"});
                  }
                  if (op == "OpenFile") {
                    auto path =
                        context->OpenFile("选择扩展包", {{"Chrome 扩展包 (*.zip)", {"*.zip"}}});
                    if (!path) return settle(Reply{false, path.error().message});
                    return settle(Reply{true, nlohmann::json(*path).dump()});
                  }
                  if (op == "SaveFile") {
                    auto path = context->SaveFile("导出镜户", "pluvara-镜户.json",
                                                  {{"镜户文件 (*.json)", {"*.json"}}});
                    if (!path) return settle(Reply{false, path.error().message});
                    return settle(Reply{true, nlohmann::json(*path).dump()});
                  }
                  if (op == "Hang") {  // a call still running when the window closes
                    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                  }
                  if (op == "Drop") return;  // never answers: the shell must still settle
                  settle(Reply{true, "null"});
                }).detach();
              },
      });
  const auto status = shell.run();
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().message.c_str());
  std::fflush(nullptr);
  std::quick_exit(0);
}
