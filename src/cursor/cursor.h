#pragma once

#include <string>

#include "agent/agent.h"
#include "base/error.h"

namespace trov::cursor {

Result<std::string> DefaultUserDir();              // $HOME/.config/Cursor/User
Result<std::string> DefaultGlobalDB();             // .../globalStorage/state.vscdb
Result<std::string> DefaultWorkspaceStorageDir();  // .../workspaceStorage

// The id of the most recently updated conversation among the workspaces whose
// folder matches dir.
Result<std::string> LatestConversationForDir(const std::string& workspaceStorageDir,
                                             const std::string& dir);
// Reads a conversation from the global database, opened read-only.
Result<agent::Extract> Load(const std::string& globalDB, const std::string& conversationID);

}  // namespace trov::cursor
