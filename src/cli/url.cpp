#include <fmt/format.h>

#include "base/flags.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace trov::cli {

int runURL(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("url", io.err);
  std::string* repoDir = declareRepo(fs);
  std::string* remote = fs.String("remote", "origin", "remote to derive the host URL from");
  if (!fs.Parse(args)) {
    return 2;
  }
  const std::string rev = fs.Args().empty() ? "HEAD" : fs.Args().front();
  int code = 0;
  auto repo = openRepo(ed, io, "url", *repoDir, code);
  if (!repo) {
    return code;
  }
  auto sha = repo->Resolve(rev);
  if (!sha) {
    return fail(ed, io, "url", sha.error());
  }
  auto link = repo->CommitURL(*remote, *sha);
  if (!link) {
    return complain(ed, io, "url",
                    fmt::format("could not derive a host URL from remote {}", base::Quote(*remote)),
                    1);
  }
  io.out << *link << "\n";
  return 0;
}

}  // namespace trov::cli
