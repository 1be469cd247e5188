#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "claudecode/claudecode.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/extra.h"
#include "cli/source.h"

namespace trov::cli {
// cli/extra/cursor_source.cpp
Source CursorSource();
// cli/extra/codex_source.cpp
Source CodexSource();
// cli/extra/gemini_source.cpp
Source GeminiSource();
}  // namespace trov::cli

namespace {

using namespace trov::cli;

const Command kCommands[] = {
    kCommitCommand,
    {"capture", runCapture,
     "Attach a session to an existing commit from an agent transcript (Claude Code, OpenCode, or "
     "Cursor)"},
    kLogCommand,
    kShowCommand,
    kBlameCommand,
    kWhyCommand,
    kSearchCommand,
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
    kStatsCommand,
    kMCPCommand,
};

const Source kSources[] = {
    ClaudeSource({}), OpenCodeSource(), CursorSource(), CodexSource(), GeminiSource(),
};

}  // namespace

int main(int argc, char** argv) {
  GuardStandardDescriptors();
  std::ios::sync_with_stdio(false);
  const Edition edition{
      .program = "trov",
      .commands = kCommands,
      .sources = kSources,
      // Both programs have always offered the same examples.
      .agentExamples = "claude-code, cursor, human",
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  Streams io{std::cin, std::cout, std::cerr, STDOUT_FILENO};
  int code = Run(edition, args, io);
  std::cout.flush();
  return code;
}
