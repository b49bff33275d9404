#include "internal/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pluvara::testing {
namespace {

using cli::Command;

TEST(CommandLine, OnlyHelpAndVersionAreUnderstood) {
  struct Case {
    std::vector<std::string_view> args;
    Command want;
    std::string offending;
  };
  const std::vector<Case> cases = {
      {{}, Command::Run, ""},
      {{"--help"}, Command::Help, ""},
      {{"-h"}, Command::Help, ""},
      {{"--help", "--bogus"}, Command::Help, ""},
      {{"--version"}, Command::Version, ""},
      {{"--version", "extra"}, Command::Bad, "extra"},
      {{"--bogus"}, Command::Bad, "--bogus"},
      {{"--bogus", "--help"}, Command::Bad, "--bogus"},
      {{"-v"}, Command::Bad, "-v"},
      {{"--Help"}, Command::Bad, "--Help"},
      {{"some-file.txt"}, Command::Bad, "some-file.txt"},
      {{""}, Command::Bad, ""},
  };
  for (const auto& c : cases) {
    const auto got = cli::parseCommandLine(c.args);
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(got.command, c.want) << "args: " << shown;
    EXPECT_EQ(got.offending, c.offending) << "args: " << shown;
  }
}

TEST(CommandLine, VersionComesFromTheBuild) {
  EXPECT_EQ(cli::versionText(), "Pluvara " PLUVARA_EXPECTED_VERSION);
}

TEST(CommandLine, HelpNamesTheDataDirectoryInUseAndTheEnvironment) {
  const auto help = cli::helpText(
      platform::DataDirChoice{"/home/u/AppData/Roaming/pluvara", platform::DataDirSource::Legacy});
  EXPECT_EQ(help.rfind(cli::versionText(), 0), 0u) << help;
  EXPECT_NE(help.find("数据目录: /home/u/AppData/Roaming/pluvara（旧版位置"), std::string::npos)
      << help;
  for (const char* name : {"--help", "--version", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                           "~/.local/share/pluvara"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  const auto unknown = cli::helpText(fail("无法确定用户主目录"));
  EXPECT_NE(unknown.find("数据目录: 无法确定: 无法确定用户主目录"), std::string::npos) << unknown;
}

}  // namespace
}  // namespace pluvara::testing
