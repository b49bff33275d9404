#include "internal/browser/relay_launch.hpp"

#include <charconv>

namespace pluvara::browser {

std::filesystem::path defaultRelayPath() {
  auto dir = platform::executableDir();
  if (dir.empty()) return kRelayProgram;
  // A build keeps it beside the program; the package puts it with the program's private files.
  std::error_code ec;
  auto beside = dir / kRelayProgram;
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  return dir.parent_path() / "lib" / "pluvara" / kRelayProgram;
}

Result<RelayLaunch> RelayLaunch::start(const std::filesystem::path& exe, const relay::Upstream& up,
                                       std::chrono::milliseconds readyLimit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec)) return fail("找不到代理中转程序 " + exe.string());
  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.env = platform::currentEnvironment();
  spec.channel = true;
  auto started = platform::Process::start(spec);
  if (!started) return wrap("代理中转启动失败", started.error());
  RelayLaunch launch(*started, 0);
  if (auto sent = launch.process_->send(relay::encodeUpstream(up) + "\n"); !sent)
    return wrap("代理中转启动失败", sent.error());
  auto line = launch.process_->receiveLine(readyLimit);
  if (!line) return wrap("代理中转启动失败", line.error());
  int port = 0;
  auto [end, perr] = std::from_chars(line->data(), line->data() + line->size(), port);
  if (perr != std::errc{} || end != line->data() + line->size() || port < 1 || port > 65535)
    return fail("代理中转启动失败: 回答无法识别");
  launch.port_ = port;
  return launch;
}

RelayLaunch::~RelayLaunch() {
  if (!process_) return;
  process_->closeChannel();
  if (!bound_) process_->kill();
}

Status RelayLaunch::bind(int browserPid) {
  auto sent = process_->send(std::to_string(browserPid) + "\n");
  process_->closeChannel();
  if (!sent) return wrap("代理中转已退出", sent.error());
  bound_ = true;
  return {};
}

}  // namespace pluvara::browser
