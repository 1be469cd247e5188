#pragma once

#include "cli/cli.h"

// The command handlers. Each declares its flags on the invocation's flag set,
// writes only to its streams and returns why it failed, if it did.
namespace trov::cli {

Outcome runCommit(Invocation& inv);
Outcome runCapture(Invocation& inv);
Outcome runLog(Invocation& inv);
Outcome runShow(Invocation& inv);
Outcome runURL(Invocation& inv);
Outcome runBranch(Invocation& inv);
Outcome runGraft(Invocation& inv);
Outcome runInit(Invocation& inv);
Outcome runPull(Invocation& inv);
Outcome runPush(Invocation& inv);
Outcome runSync(Invocation& inv);
Outcome runWeb(Invocation& inv);
Outcome runBlame(Invocation& inv);
Outcome runWhy(Invocation& inv);
Outcome runScan(Invocation& inv);
Outcome runScrub(Invocation& inv);
Outcome runReport(Invocation& inv);
Outcome runExport(Invocation& inv);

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
extern const Command kBlameCommand;
extern const Command kWhyCommand;
extern const Command kScanCommand;
extern const Command kScrubCommand;
extern const Command kReportCommand;
extern const Command kExportCommand;

}  // namespace trov::cli
