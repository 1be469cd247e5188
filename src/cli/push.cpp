#include "cli/commands.h"
#include "cli/sharing.h"

namespace trov::cli {

int runPush(const Edition& ed, std::span<const std::string> args, Streams& io) {
  SyncTarget t = openForSync(ed, "push", args, io);
  if (t.code != 0) {
    return t.code;
  }
  return push(ed, *t.repo, t.remote, io);
}

}  // namespace trov::cli
