#pragma once
// Runs one of the system's tools by absolute path in a fixed environment
// (the user's PATH, locale and variables never reach it) and collects what
// it writes, for the updater and its install helper alike.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

struct ToolRun {
  int status = 0;      // the exit status, -1 for a program ended by a signal
  int signal = 0;      // the signal that ended it
  std::string output;  // stdout and stderr together, the last part kept
};

// What the tool reads: the open file `fd`, or `head` then `bytes` streamed
// to it; /dev/null when neither is given.
struct ToolInput {
  int fd = -1;
  std::string_view head;
  std::span<const std::uint8_t> bytes;
};

Result<ToolRun> run_tool(const std::vector<std::string>& argv, const ToolInput& input = {});

// The same with stdin from /dev/null and the tool's output going where
// this program's goes; nothing is collected.
Result<ToolRun> run_tool_passing_output(const std::vector<std::string>& argv);

// "ended by signal 9 (Killed)".
std::string signal_text(int signal);

}  // namespace shell::updater
