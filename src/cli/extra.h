#pragma once

#include <span>
#include <string>

#include "cli/cli.h"

// What only the full program has; these live in trov_cli_extra, the one
// library that links SQLite.
namespace trov::cli {

int runSearch(const Edition& ed, std::span<const std::string> args, Streams& io);
int runStats(const Edition& ed, std::span<const std::string> args, Streams& io);

extern const Command kSearchCommand;
extern const Command kStatsCommand;

extern const Source kCursorSource;

}  // namespace trov::cli
