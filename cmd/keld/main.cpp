#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "claudecode/claudecode.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/source.h"

namespace {

using namespace trov::cli;

const Command kCommands[] = {
    kCommitCommand,
    {"capture", runCapture,
     "Attach a session to an existing commit from an agent transcript (Claude Code or OpenCode)"},
    kLogCommand,
    kShowCommand,
    kBlameCommand,
    kWhyCommand,
    kURLCommand,
    kBranchCommand,
    kGraftCommand,
    kInitCommand,
    kPullCommand,
    kPushCommand,
    kSyncCommand,
    kScanCommand,
    kScrubCommand,
    kWebCommand,
    kExportCommand,
};

// Transcripts are read without usage and without the prompt kinds the
// smaller edition never recorded.
const Source kSources[] = {
    ClaudeSource({.suggestionAccepted = false, .queuedAttachments = false, .usage = false}),
    OpenCodeSource(),
};

}  // namespace

int main(int argc, char** argv) {
  GuardStandardDescriptors();
  std::ios::sync_with_stdio(false);
  // The smaller edition: no search, statistics or Cursor, no usage or look-up
  // accounting, and capture records the whole agent session every time.
  const Edition edition{
      .program = "keld",
      .commands = kCommands,
      .sources = kSources,
      // Both programs have always offered the same examples.
      .agentExamples = "claude-code, cursor, human",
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
