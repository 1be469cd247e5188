#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

namespace {

using namespace trov::cli;

const Command kCommands[] = {
    kCommitCommand,
    {"capture", runCapture,
     "Attach a session to an existing commit from an agent transcript (Claude Code or OpenCode)"},
    kLogCommand,
    kShowCommand,
    kURLCommand,
    kBranchCommand,
    kGraftCommand,
    kInitCommand,
    kPullCommand,
    kPushCommand,
    kSyncCommand,
    kWebCommand,
};

const Source kSources[] = {kClaudeSource, kOpenCodeSource};

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // The smaller edition: no search, statistics or Cursor, no usage or look-up
  // accounting, and capture records the whole agent session every time.
  const Edition edition{
      .program = "keld",
      .commands = kCommands,
      .sources = kSources,
      .sourceChoices = "claude or opencode",
      .claude = {.suggestionAccepted = false, .queuedAttachments = false, .usage = false},
      .usageAccounting = false,
      .captureCut = false,
      .captureNowFlag = false,
      .webStats = false,
      .webAllRefs = true,
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  Streams io{std::cin, std::cout, std::cerr, STDOUT_FILENO};
  int code = Run(edition, args, io);
  std::cout.flush();
  return code;
}
