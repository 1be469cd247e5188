#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/session.h"

namespace trov::cli {

// The readable layout of a note. Without accounting the usage and research
// blocks are left out, as the smaller edition shows notes.
void printSession(std::ostream& w, const session::Session& s, bool accounting = true);
// Two spaces in front of every line; "" stays "".
std::string indent(std::string_view s);
// Whether fd is an open character device.
bool isTerminal(int fd);
// "auto"/"" ask isTerminal(fd); "always" and "never" decide; else an error.
Result<bool> resolveColor(std::string_view choice, int fd);

}  // namespace trov::cli
