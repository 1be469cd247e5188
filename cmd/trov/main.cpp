#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/extra.h"

namespace {

using namespace trov::cli;

const Command kCommands[] = {
    kCommitCommand,
    {"capture", runCapture,
     "Attach a session to an existing commit from an agent transcript (Claude Code, OpenCode, or "
     "Cursor)"},
    kLogCommand,
    kShowCommand,
    kSearchCommand,
    kURLCommand,
    kBranchCommand,
    kGraftCommand,
    kInitCommand,
    kPullCommand,
    kPushCommand,
    kSyncCommand,
    kWebCommand,
    kStatsCommand,
};

const Source kSources[] = {kClaudeSource, kOpenCodeSource, kCursorSource};

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const Edition edition{
      .program = "trov",
      .commands = kCommands,
      .sources = kSources,
      .sourceChoices = "claude, opencode, or cursor",
      .claude = {},
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  Streams io{std::cin, std::cout, std::cerr, STDOUT_FILENO};
  int code = Run(edition, args, io);
  std::cout.flush();
  return code;
}
