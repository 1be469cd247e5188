#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "gitutil/gitutil.h"

// The steps pull, push and sync have in common.
namespace trov::cli {

struct SyncTarget {
  std::optional<gitutil::Repo> repo;  // absent when code is not 0
  std::string remote;
  int code = 0;  // 0 when the command may go on
};

// Parses the flags of the command named name, opens the repository and checks
// that the remote has a URL; reports any problem itself.
SyncTarget openForSync(const Edition& ed, std::string_view name, std::span<const std::string> args,
                       Streams& io);

// Fetches the remote's notes and merges them into the local notes.
int pull(const Edition& ed, const gitutil::Repo& repo, const std::string& remote, Streams& io);

// Sends the local notes; a rejection is recovered by one pull and one more push.
int push(const Edition& ed, const gitutil::Repo& repo, const std::string& remote, Streams& io);

}  // namespace trov::cli
