#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace trov::base {

// What a finished child process left behind.
struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = 0;      // meaningful when signal == 0
  int signal = 0;        // the signal that ended the child, or 0
  bool stopped = false;  // a sink refused more output and the child was ended

  bool Ok() const { return signal == 0 && exitCode == 0; }
  // "exit status N" or "signal: NAME", as failure messages show it.
  std::string FailureText() const;
};

// Runs argv[0] (looked up on PATH) with the given arguments and no shell,
// feeding input on its standard input and collecting both output streams in
// full. The child inherits the working directory, and the environment unless
// env ("NAME=value" entries) is given. Only a failure to start the program is
// an error; a non-zero exit is a result. The child's exit ends the wait, even
// while something it started still holds its output streams.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, std::string_view input = {},
                                 const std::vector<std::string>* env = nullptr);

// Takes each piece of a child's standard output as it arrives; false asks for
// no more.
using OutputSink = std::function<bool(std::string_view piece)>;

// RunProcess with standard output handed to sink in pieces while the child
// runs, so an answer of any length needs no more memory than a pipe's worth;
// the result's out stays empty. A sink that returns false ends the child
// (SIGKILL) and the result says stopped, whatever the child's status.
Result<ProcessResult> StreamProcess(const std::vector<std::string>& argv, std::string_view input,
                                    const OutputSink& sink,
                                    const std::vector<std::string>* env = nullptr);

}  // namespace trov::base
