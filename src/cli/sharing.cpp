#include "cli/sharing.h"

#include <fmt/format.h>

#include "base/flags.h"
#include "base/text.h"
#include "cli/common.h"

namespace trov::cli {

SyncTarget openForSync(const Edition& ed, std::string_view name, std::span<const std::string> args,
                       Streams& io) {
  SyncTarget t;
  base::FlagSet fs(std::string(name), io.err);
  std::string* repoDir = declareRepo(fs);
  std::string* remote = fs.String("remote", "origin", "remote to sync session notes with");
  if (!fs.Parse(args)) {
    t.code = 2;
    return t;
  }
  t.repo = openRepo(ed, io, name, *repoDir, t.code);
  if (!t.repo) {
    return t;
  }
  if (!t.repo->RemoteExists(*remote)) {
    t.repo.reset();
    t.code = complain(ed, io, name, fmt::format("no remote named {}", base::Quote(*remote)), 1);
    return t;
  }
  t.remote = *remote;
  return t;
}

int pull(const Edition& ed, const gitutil::Repo& repo, const std::string& remote, Streams& io) {
  const std::string tracking = gitutil::TrackingRef(remote);
  auto fetched = repo.FetchNotesInto(remote, tracking);
  if (!fetched) {
    return fail(ed, io, "pull", fetched.error());
  }
  if (!*fetched) {
    io.out << fmt::format("{} has no sessions yet\n", remote);
    return 0;
  }
  auto merged = repo.MergeNotes(tracking);
  if (!merged) {
    if (merged.error().Is(gitutil::ErrNotesConflict)) {
      io.err << fmt::format(
          "{} pull: a session note conflicts with the remote and must be resolved manually.\n"
          "  resolve:  git notes merge --commit\n"
          "  or abort: git notes merge --abort\n",
          ed.program);
      return 1;
    }
    return fail(ed, io, "pull", merged.error());
  }
  io.out << fmt::format("pulled sessions from {}\n", remote);
  return 0;
}

int push(const Edition& ed, const gitutil::Repo& repo, const std::string& remote, Streams& io) {
  if (!repo.LocalNotesExist()) {
    io.out << "no sessions to push\n";
    return 0;
  }
  auto pushed = repo.PushNotes(remote);
  if (!pushed && pushed.error().Is(gitutil::ErrPushRejected)) {
    io.out << fmt::format("{} has newer sessions; pulling before push...\n", remote);
    // Flush so the progress line precedes anything the pull writes to stderr.
    io.out.flush();
    if (int code = pull(ed, repo, remote, io); code != 0) {
      return code;
    }
    // One retry only: a teammate racing us again is reported, not chased.
    pushed = repo.PushNotes(remote);
  }
  if (!pushed) {
    return fail(ed, io, "push", pushed.error());
  }
  io.out << fmt::format("pushed sessions to {}\n", remote);
  return 0;
}

}  // namespace trov::cli
