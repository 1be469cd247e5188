#include <fmt/format.h>

#include "base/flags.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace trov::cli {

int runBranch(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("branch", io.err);
  std::string* repoDir = declareRepo(fs);
  if (!fs.Parse(args)) {
    return 2;
  }
  int code = 0;
  auto repo = openRepo(ed, io, "branch", *repoDir, code);
  if (!repo) {
    return code;
  }
  if (fs.Args().empty()) {
    auto current = repo->CurrentBranch();
    if (!current) {
      return fail(ed, io, "branch", current.error());
    }
    io.out << *current << "\n";
    return 0;
  }
  const std::string& name = fs.Args().front();
  // Only local branches count: a name known just as a remote-tracking branch
  // starts a new branch at the current commit.
  const bool create = !repo->BranchExists(name);
  if (auto switched = repo->SwitchBranch(name, create); !switched) {
    return fail(ed, io, "branch", switched.error());
  }
  if (create) {
    io.out << fmt::format("created and switched to {}\n", name);
  } else {
    io.out << fmt::format("switched to {}\n", name);
  }
  return 0;
}

}  // namespace trov::cli
