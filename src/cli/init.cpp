#include <fmt/format.h>

#include "base/flags.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace trov::cli {

int runInit(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("init", io.err);
  std::string* repoDir = declareRepo(fs);
  std::string* remote =
      fs.String("remote", "origin", "remote to configure session-note fetching for");
  if (!fs.Parse(args)) {
    return 2;
  }
  int code = 0;
  auto repo = openRepo(ed, io, "init", *repoDir, code);
  if (!repo) {
    return code;
  }
  // The remote is deliberately not looked up: a repository may be prepared
  // before its remote is added.
  if (auto done = repo->ConfigureNotes(*remote); !done) {
    return fail(ed, io, "init", done.error());
  }
  io.out << fmt::format(
      "configured {}: session notes will survive amend/rebase and fetch from {}\n"
      "share sessions with: {} push / {} pull / {} sync\n",
      gitutil::kNotesRef, base::Quote(*remote), ed.program, ed.program, ed.program);
  return 0;
}

}  // namespace trov::cli
