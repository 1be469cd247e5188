#pragma once

#include "cli/cli.h"

namespace trov::cli {

// hooks install|status|uninstall: wires capture into an agent's hook
// settings or the repository's git post-commit hook.
Outcome runHooks(Invocation& inv);
extern const Command kHooksCommand;

}  // namespace trov::cli
