#pragma once

#include <string>

#include "agent/agent.h"
#include "base/error.h"

namespace trov::opencode {

// $XDG_DATA_HOME/opencode/storage, or $HOME/.local/share/opencode/storage.
Result<std::string> DefaultStore();
// The id of the most recently updated session whose directory matches dir.
Result<std::string> LatestSessionForDir(const std::string& store, const std::string& dir);
Result<agent::Extract> Load(const std::string& store, const std::string& sessionID);

}  // namespace trov::opencode
