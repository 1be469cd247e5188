#include "agent/locations.h"

#include <cstdlib>
#include <initializer_list>

#include "base/path.h"

namespace trov::agent {
namespace {

std::string join(Platform platform, std::string dir,
                 std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (platform != Platform::Windows) {
      dir = base::JoinPath(dir, part);
      continue;
    }
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') {
      dir += '\\';
    }
    dir += part;
  }
  return dir;
}

// The user's home as the agents' runtimes see it: Node's and Rust's home
// lookups read %USERPROFILE% on Windows and $HOME elsewhere.
Result<std::string> home(Platform platform, const Getenv& env) {
  const char* name = platform == Platform::Windows ? "USERPROFILE" : "HOME";
  std::string value = env(name);
  if (value.empty()) {
    return Fail(platform == Platform::Windows ? Error("%USERPROFILE% is not defined")
                                              : Error("$HOME is not defined"));
  }
  return value;
}

// A folder named by an environment variable when it is set and not empty,
// else under the home folder.
Result<std::string> fromEnvOrHome(Platform platform, const Getenv& env, std::string_view variable,
                                  std::initializer_list<std::string_view> underHome) {
  if (std::string set = env(variable); !set.empty()) {
    return set;
  }
  auto h = home(platform, env);
  if (!h) {
    return Fail(h.error());
  }
  return join(platform, *h, underHome);
}

}  // namespace

Result<std::string> DefaultLocation(AgentData agent, Platform platform, const Getenv& env) {
  switch (agent) {
    case AgentData::ClaudeCode:
      // ~/.claude on every system (%USERPROFILE%\.claude on Windows), moved
      // whole by CLAUDE_CONFIG_DIR: Claude Code's settings docs, "Environment
      // variables".
      return fromEnvOrHome(platform, env, "CLAUDE_CONFIG_DIR", {".claude"});
    case AgentData::OpenCode: {
      // The XDG data folder on every system, Windows and macOS included:
      // OpenCode's troubleshooting docs, "Storage" (macOS/Linux
      // ~/.local/share/opencode, Windows %USERPROFILE%\.local\share\opencode).
      if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty()) {
        return join(platform, xdg, {"opencode"});
      }
      auto h = home(platform, env);
      if (!h) {
        return Fail(h.error());
      }
      return join(platform, *h, {".local", "share", "opencode"});
    }
    case AgentData::Cursor: {
      // The editor's user-data folder: ~/.config/Cursor/User on Linux,
      // ~/Library/Application Support/Cursor/User on macOS and
      // %APPDATA%\Cursor\User on Windows, as posted for each system in public
      // issues of Cursor tools (e.g. yuaotian/go-cursor-help#100).
      if (platform == Platform::Windows) {
        std::string appData = env("APPDATA");
        if (appData.empty()) {
          return Fail(Error("%APPDATA% is not defined"));
        }
        return join(platform, appData, {"Cursor", "User"});
      }
      auto h = home(platform, env);
      if (!h) {
        return Fail(h.error());
      }
      if (platform == Platform::MacOS) {
        return join(platform, *h, {"Library", "Application Support", "Cursor", "User"});
      }
      return join(platform, *h, {".config", "Cursor", "User"});
    }
    case AgentData::Codex:
      // $CODEX_HOME, else ~/.codex: Codex's docs, "Environment variables".
      return fromEnvOrHome(platform, env, "CODEX_HOME", {".codex"});
    case AgentData::Gemini: {
      // ~/.gemini (%USERPROFILE%\.gemini on Windows), under $GEMINI_CLI_HOME
      // in place of the home when set: Gemini CLI's configuration docs.
      std::string root = env("GEMINI_CLI_HOME");
      if (root.empty()) {
        auto h = home(platform, env);
        if (!h) {
          return Fail(h.error());
        }
        root = *h;
      }
      return join(platform, root, {".gemini"});
    }
  }
  return Fail(Error("unknown agent"));
}

Result<std::string> DefaultLocation(AgentData agent) {
  return DefaultLocation(agent, kBuildPlatform, [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::string(value) : std::string();
  });
}

}  // namespace trov::agent
