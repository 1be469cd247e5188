#include "cli/commands.h"

namespace trov::cli {

// The usage lines both programs share; capture's names each edition's agents,
// so each entry point words its own.
const Command kCommitCommand = {
    "commit", runCommit,
    "Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)",
    "(use --collect-prompts to record the prompt arc since your last session)"};
const Command kLogCommand = {"log", runLog, "List commits and whether they carry a session"};
const Command kShowCommand = {
    "show", runShow, "Show a commit's session note alongside its diff", {}, "[REV]"};
const Command kURLCommand = {"url", runURL, "Print the code-host URL for a commit", {}, "[REV]"};
const Command kBranchCommand = {
    "branch",
    runBranch,
    "Create and switch to a feature branch (or print the current branch)",
    {},
    "[BRANCH]"};
const Command kGraftCommand = {
    "graft", runGraft, "Combine a merged branch's sessions onto the squashed/merged commit"};
const Command kInitCommand = {
    "init", runInit,
    "Configure this repo so session notes survive amend/rebase and fetch from a remote"};
const Command kPullCommand = {"pull", runPull, "Fetch and merge teammates' sessions from a remote"};
const Command kPushCommand = {
    "push", runPush, "Publish your sessions to a remote (auto-recovers from a rejected push)"};
const Command kSyncCommand = {"sync", runSync, "Pull then push sessions in one step"};
const Command kWebCommand = {"web", runWeb, "Serve a local web viewer for sessions"};
const Command kScanCommand = {"scan", runScan, "List secrets found in session notes"};
const Command kScrubCommand = {
    "scrub", runScrub,
    "Redact secrets in the session notes a push would send (unpushed history only)"};

}  // namespace trov::cli
