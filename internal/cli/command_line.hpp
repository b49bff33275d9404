#pragma once
// The desktop program's command line: it takes no arguments besides asking for its help or its
// version, and refuses anything else with the help text.

#include <span>
#include <string>
#include <string_view>

#include "internal/platform/paths.hpp"
#include "internal/util/error.hpp"

namespace pluvara::cli {

enum class Command { Run, Help, Version, Bad };

struct Parsed {
  Command command = Command::Run;
  std::string offending;  // the first argument not understood, for Bad
};

// args without the program name.
Parsed parseCommandLine(std::span<const std::string_view> args);

// "Pluvara 0.2.0"
std::string versionText();

// What the program is, its options, the data directory in use and why, and the environment
// variables it reads. dataDir is the result of platform::findDataDir().
std::string helpText(const Result<platform::DataDirChoice>& dataDir);

// The exit status for a command line that was not understood.
inline constexpr int kBadUsageStatus = 2;

}  // namespace pluvara::cli
