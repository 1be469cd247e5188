#pragma once

#include "cli/cli.h"

// What only the full program has; these live in trov_cli_extra, the one
// library that links SQLite.
namespace trov::cli {

Outcome runSearch(Invocation& inv);
Outcome runStats(Invocation& inv);
Outcome runMCP(Invocation& inv);

extern const Command kSearchCommand;
extern const Command kStatsCommand;
extern const Command kMCPCommand;

}  // namespace trov::cli
