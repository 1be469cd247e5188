#pragma once

#include <string>
#include <string_view>

// Our lines in a git hook script, between two marker lines naming them, so
// that they can be found and taken out again leaving every other byte.
namespace trov::hooks {

// What a hook file that was not there starts as.
inline constexpr std::string_view kShellShebang = "#!/bin/sh\n";

// Whether text is a script a POSIX shell runs (its #! line names sh, bash,
// dash, ksh, ash or zsh, directly or through env), into which a block can go.
bool IsShellScript(std::string_view text);

// The text with the block labelled label running command, placed right after
// the #! line so that nothing the script does later (exit, exec) skips it;
// text itself when the block is there.
std::string AddBlock(std::string_view text, std::string_view label, std::string_view command);
std::string RemoveBlock(std::string_view text, std::string_view label);
bool HasBlock(std::string_view text, std::string_view label);

// A hook that runs its blocks, then hands over to the hook that was there,
// kept beside it as chained, with the same arguments; its exit status is the
// hook's.
std::string ChainingHook(std::string_view chained);

}  // namespace trov::hooks
