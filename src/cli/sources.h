#pragma once

#include <istream>
#include <string>

#include "base/error.h"
#include "cli/cli.h"

// Turning flags, hook input and defaults into an agent session.
namespace trov::cli {

// The member of the hook JSON on standard input that names the session
// ("transcript_path" or "conversation_id"); flagName words the message for
// empty input ("--transcript").
Result<std::string> memberFromHook(const Edition& ed, std::istream& in, std::string_view member,
                                   std::string_view flagName);

}  // namespace trov::cli
