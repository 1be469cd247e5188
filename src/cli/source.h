#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "base/error.h"
#include "base/flags.h"
#include "cli/cli.h"

// An agent source: where a session comes from, with the flags that name it.
// Each source lives in a file of its own; an edition lists the ones it has.
namespace trov::claudecode {
struct Options;
}

namespace trov::cli {

// What every source is handed besides its own flags.
struct SourceRequest {
  const Edition& ed;
  std::string repoRoot;
  // Capture reads hook JSON from here when no session is named; collection
  // never reads standard input and looks for the repository's newest session.
  std::istream* hookInput = nullptr;
};

// A source's flag values in one command, and the extraction they steer.
class SourceFlags {
 public:
  virtual ~SourceFlags() = default;
  // Whether a flag names the session outright, which picks this source
  // whatever --source says.
  virtual bool NamesSession() const { return false; }
  virtual Result<agent::Extract> Extract(const SourceRequest& req) const = 0;
};

// All of in, normally standard input. A closed standard input or a
// directory on it is an error, whichever standard library reads it.
Result<std::string> readStandardInput(std::istream& in);

// The value of member in the hook JSON on in; flagName words the message for
// empty input ("--transcript").
Result<std::string> memberFromHook(const Edition& ed, std::istream& in, std::string_view member,
                                   std::string_view flagName);

// Every source of the edition with its flags declared on fs, in the
// edition's order.
std::vector<std::unique_ptr<SourceFlags>> declareSources(const Edition& ed, base::FlagSet& fs,
                                                         SourceUse use);
// "unknown --source NAME (want CHOICES)", for a wrong command line.
std::unexpected<Failure> unknownSource(const Edition& ed, std::string_view name);

// The sources both editions have; the smaller edition reads transcripts with
// fewer options.
Source ClaudeSource(const claudecode::Options& opts);
Source OpenCodeSource();

}  // namespace trov::cli
