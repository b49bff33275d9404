#include "internal/cli/command_line.hpp"

#include "pluvara_version.hpp"

namespace pluvara::cli {

Parsed parseCommandLine(std::span<const std::string_view> args) {
  // The first argument decides: "--help --bogus" asks for help, "--bogus --help" is a mistake.
  if (args.empty()) return {};
  const std::string_view first = args.front();
  if (first == "-h" || first == "--help") return {Command::Help, {}};
  if (first == "--version") {
    if (args.size() == 1) return {Command::Version, {}};
    return {Command::Bad, std::string(args[1])};  // --version takes nothing after it
  }
  return {Command::Bad, std::string(first)};
}

std::string versionText() {
  return "Pluvara " + std::string(kVersion);
}

namespace {

std::string sourceText(platform::DataDirSource source) {
  switch (source) {
    case platform::DataDirSource::AppData:
      return "由 APPDATA 决定";
    case platform::DataDirSource::XdgDataHome:
      return "由 XDG_DATA_HOME 决定";
    case platform::DataDirSource::LocalShare:
      return "默认位置";
    case platform::DataDirSource::Legacy:
      return "旧版位置，其中已有数据";
  }
  return {};
}

}  // namespace

std::string helpText(const Result<platform::DataDirChoice>& dataDir) {
  std::string inUse = dataDir ? dataDir->dir.string() + "（" + sourceText(dataDir->source) + "）"
                              : "无法确定: " + dataDir.error().message;
  return versionText() +
         " — 浏览器多开器\n"
         "为每个镜户启动一个独立的 Chromium 系浏览器，各有自己的配置目录、代理、UA、窗口大小、\n"
         "时区、语言、启动页和扩展；界面是程序窗口里的网页。\n"
         "\n"
         "用法: pluvara [--help | --version]\n"
         "  -h, --help   显示本说明后退出\n"
         "  --version    显示版本后退出\n"
         "不带参数时打开窗口；同一数据目录的窗口已经打开时，把那个窗口带到前面后退出。\n"
         "\n"
         "数据目录: " +
         inUse +
         "\n"
         "  APPDATA 非空时为 $APPDATA/pluvara，否则为 $XDG_DATA_HOME/pluvara\n"
         "  （默认 ~/.local/share/pluvara）；新位置还没有 data.db 而 ~/AppData/Roaming/pluvara\n"
         "  中已有时，继续使用后者。\n"
         "\n"
         "读取的环境变量:\n"
         "  APPDATA, XDG_DATA_HOME, HOME   数据目录的位置（见上）\n"
         "  XDG_CONFIG_HOME                没有桌面密钥环时代理密码密钥的位置\n"
         "                                 （默认 ~/.config/pluvara/secret.key）\n"
         "  PATH                           查找系统浏览器（google-chrome、chromium 等）\n"
         "  http_proxy, https_proxy, no_proxy  下载内置浏览器和扩展时使用的代理\n"
         "  DISPLAY, WAYLAND_DISPLAY       窗口所在的显示\n"
         "  PLUVARA_AUTOMATION             为 1 时允许 WebKitWebDriver 控制窗口（测试用）\n";
}

}  // namespace pluvara::cli
