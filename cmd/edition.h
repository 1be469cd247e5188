#pragma once

#include <string_view>

#include "cli/cli.h"

// Each program's edition, defined beside its command table, so the program
// and the build's documentation generator read the same table.
const trov::cli::Edition& ProgramEdition();

// The version this build was made from (generated at build time).
std::string_view BuildVersion();
