#pragma once

#include <string>

#include "base/time.h"

namespace trov::session {

// "2025-03-07 14:05:09 CET": the wall clock at the note's own offset, then
// "UTC" for offset zero, the local zone's abbreviation when the offset is the
// local one at that instant, otherwise "+hhmm".
std::string DisplayTime(const base::Time& t);

}  // namespace trov::session
