#pragma once

#include <span>
#include <string>

#include "cli/cli.h"

// The command handlers. Each builds its own flag set named after its word,
// writes only to the streams it is given and returns the exit code.
namespace trov::cli {

int runCommit(const Edition& ed, std::span<const std::string> args, Streams& io);
int runCapture(const Edition& ed, std::span<const std::string> args, Streams& io);
int runLog(const Edition& ed, std::span<const std::string> args, Streams& io);
int runShow(const Edition& ed, std::span<const std::string> args, Streams& io);
int runURL(const Edition& ed, std::span<const std::string> args, Streams& io);
int runBranch(const Edition& ed, std::span<const std::string> args, Streams& io);
int runGraft(const Edition& ed, std::span<const std::string> args, Streams& io);
int runInit(const Edition& ed, std::span<const std::string> args, Streams& io);
int runPull(const Edition& ed, std::span<const std::string> args, Streams& io);
int runPush(const Edition& ed, std::span<const std::string> args, Streams& io);
int runSync(const Edition& ed, std::span<const std::string> args, Streams& io);
int runWeb(const Edition& ed, std::span<const std::string> args, Streams& io);

// Usage-table entries both programs have.
extern const Command kCommitCommand;
extern const Command kLogCommand;
extern const Command kShowCommand;
extern const Command kURLCommand;
extern const Command kBranchCommand;
extern const Command kGraftCommand;
extern const Command kInitCommand;
extern const Command kPullCommand;
extern const Command kPushCommand;
extern const Command kSyncCommand;
extern const Command kWebCommand;

// Agent sources both programs have.
extern const Source kClaudeSource;
extern const Source kOpenCodeSource;

}  // namespace trov::cli
