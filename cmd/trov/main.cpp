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
    {"commit", runCommit,
     "Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)",
     "(use --collect-prompts to record the prompt arc since your last session)"},
    {"capture", runCapture,
     "Attach a session to an existing commit from an agent transcript (Claude Code, OpenCode, or "
     "Cursor)"},
    {"log", runLog, "List commits and whether they carry a session"},
    {"show", runShow, "Show a commit's session note alongside its diff"},
    {"search", runSearch, "Full-text search across session prompts, reasoning, and feedback"},
    {"url", runURL, "Print the code-host URL for a commit"},
    {"branch", runBranch, "Create and switch to a feature branch (or print the current branch)"},
    {"graft", runGraft, "Combine a merged branch's sessions onto the squashed/merged commit"},
    {"init", runInit,
     "Configure this repo so session notes survive amend/rebase and fetch from a remote"},
    {"pull", runPull, "Fetch and merge teammates' sessions from a remote"},
    {"push", runPush, "Publish your sessions to a remote (auto-recovers from a rejected push)"},
    {"sync", runSync, "Pull then push sessions in one step"},
    {"web", runWeb, "Serve a local web viewer for sessions"},
    {"stats", runStats, "Show adoption metrics \u2014 coverage by author, agent, and month"},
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
