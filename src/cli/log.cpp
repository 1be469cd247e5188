#include <fmt/format.h>

#include <future>

#include "cli/commands.h"
#include "cli/common.h"

namespace trov::cli {

int runLog(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("log", io.err);
  std::string* repoDir = declareRepo(fs);
  int64_t* limit = fs.Int("n", 20, "maximum number of commits to show (0 for all)");
  bool* all = fs.Bool("all", "include commits with no session");
  if (!fs.Parse(args)) {
    return 2;
  }
  int code = 0;
  auto repo = openRepo(ed, io, "log", *repoDir, code);
  if (!repo) {
    return code;
  }
  // One listing of the notes answers for every commit; asking git once per
  // commit would cost a process each. It runs beside the history listing.
  const gitutil::Repo& r = *repo;
  auto pending = std::async(std::launch::async, [&r] { return r.NotedCommits(); });
  auto history = repo->Log(*limit);
  auto noted = pending.get();
  if (!history) {
    return fail(ed, io, "log", history.error());
  }
  if (!noted) {
    return fail(ed, io, "log", noted.error());
  }
  bool printed = false;
  for (const gitutil::LogEntry& e : *history) {
    bool has = noted->contains(e.SHA);
    if (!has && !*all) {
      continue;
    }
    io.out << fmt::format("{}{}  {}  {}\n", has ? "\u2022 " : "  ", e.ShortSHA,
                          std::string_view(e.Timestamp).substr(0, 10), e.Subject);
    printed = true;
  }
  if (!printed) {
    io.out << "no sessions recorded (use --all to list commits without sessions)\n";
  }
  return 0;
}

}  // namespace trov::cli
