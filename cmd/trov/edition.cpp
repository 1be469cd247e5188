#include "edition.h"

#include "claudecode/claudecode.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/extra.h"
#include "cli/hooks_command.h"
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
    kReportCommand,
    kInitCommand,
    kPullCommand,
    kPushCommand,
    kSyncCommand,
    kScanCommand,
    kScrubCommand,
    kWebCommand,
    kStatsCommand,
    kHooksCommand,
    kExportCommand,
    kMCPCommand,
};

const Source kSources[] = {
    ClaudeSource({}), OpenCodeSource(), CursorSource(), CodexSource(), GeminiSource(),
};

}  // namespace

const trov::cli::Edition& ProgramEdition() {
  static const Edition edition{
      .program = "trov",
      .commands = kCommands,
      .sources = kSources,
      // Both programs have always offered the same examples.
      .agentExamples = "claude-code, cursor, human",
      .version = BuildVersion(),
  };
  return edition;
}
