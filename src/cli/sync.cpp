#include "cli/commands.h"
#include "cli/sharing.h"

namespace trov::cli {

int runSync(const Edition& ed, std::span<const std::string> args, Streams& io) {
  SyncTarget t = openForSync(ed, "sync", args, io);
  if (t.code != 0) {
    return t.code;
  }
  // A failed pull leaves the local notes where the user must look first, so
  // pushing them would only spread an unresolved state.
  if (int code = pull(ed, *t.repo, t.remote, io); code != 0) {
    return code;
  }
  return push(ed, *t.repo, t.remote, io);
}

}  // namespace trov::cli
