#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "base/error.h"
#include "claudecode/claudecode.h"

namespace trov::cli {

// The three standard streams a command may use. outFd is the descriptor
// behind out when it is an open file, else -1 (tests pass string streams).
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  int outFd = -1;
};

struct Edition;
using Handler = int (*)(const Edition& ed, std::span<const std::string> args, Streams& io);

struct Command {
  std::string_view word;
  Handler run;
  std::string_view description;
  std::string_view continuation = {};  // a second usage line under the first
};

// What an agent source is asked for. Capture and collection fill what they know.
struct SourceInput {
  std::string transcript;          // claude
  std::string opencodeSession;     // opencode
  std::string opencodeStore;       // opencode
  std::string cursorConversation;  // cursor
  std::string cursorGlobalDB;      // cursor
  std::string cursorWorkspaceStorage;
  std::string repoRoot;
  // Capture reads hook JSON from here when no session is named; collection
  // never reads standard input and looks for the repository's newest session.
  std::istream* hookInput = nullptr;
};

struct Source {
  std::string_view name;   // the --source value
  std::string_view label;  // the default agent label
  Result<agent::Extract> (*extract)(const struct Edition& ed, const SourceInput& in);
};

// Everything that tells the two programs apart, handed to the shared code.
struct Edition {
  std::string_view program;           // "trov"
  std::span<const Command> commands;  // in usage order
  std::span<const Source> sources;    // in the order the messages name them
  std::string_view sourceChoices;     // "claude, opencode, or cursor"
  claudecode::Options claude;
  bool usageAccounting = true;  // notes carry usage and research commands
  bool captureCut = true;       // capture keeps only what came after the latest session
  bool captureNowFlag = true;   // capture declares --now
  bool webStats = true;         // the viewer has the statistics page
  bool webAllRefs = false;      // "all branches" lists every ref rather than local branches

  const Source* FindSource(std::string_view name) const;
  bool HasSource(std::string_view name) const { return FindSource(name) != nullptr; }
};

// The usage text, built from the command table.
std::string UsageText(const Edition& ed);

// Dispatches args (without the program name) and returns the exit code.
int Run(const Edition& ed, std::span<const std::string> args, Streams& io);

}  // namespace trov::cli
