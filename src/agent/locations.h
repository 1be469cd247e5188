#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace trov::agent {

// The systems whose agent data folders differ.
enum class Platform { Linux, MacOS, Windows };

// The platform this program was built for.
constexpr Platform kBuildPlatform =
#if defined(__APPLE__)
    Platform::MacOS;
#elif defined(_WIN32)
    Platform::Windows;
#else
    Platform::Linux;
#endif

// The agents whose data is read.
enum class AgentData { ClaudeCode, OpenCode, Cursor, Codex, Gemini };

// One environment variable's value; empty when unset.
using Getenv = std::function<std::string(std::string_view name)>;

// Where the agent keeps its data on platform when nothing on our command line
// names it, as the agent itself finds it (its own environment variables
// included): Claude Code's config folder (holding projects/), OpenCode's data
// folder (storage/ and opencode.db), Cursor's User folder, the Codex home and
// Gemini CLI's .gemini folder. Fails only when the home folder is unknown.
Result<std::string> DefaultLocation(AgentData agent, Platform platform, const Getenv& env);

// The same for this build's platform and this process's environment.
Result<std::string> DefaultLocation(AgentData agent);

}  // namespace trov::agent
