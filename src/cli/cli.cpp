#include "cli/cli.h"

#include <fmt/format.h>

#include "base/text.h"

namespace trov::cli {

const Source* Edition::FindSource(std::string_view name) const {
  for (const Source& s : sources) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

std::string UsageText(const Edition& ed) {
  std::string text = fmt::format(
      "{} \u2014 record the why behind commits as git-native sessions\n\nUsage:\n", ed.program);
  for (const Command& c : ed.commands) {
    text += fmt::format("  {} {:<9}{}\n", ed.program, c.word, c.description);
    if (!c.continuation.empty()) {
      text += fmt::format("{:16}{}\n", "", c.continuation);
    }
  }
  text += fmt::format("\nRun \"{} <command> -h\" for command-specific flags.\n", ed.program);
  return text;
}

int Run(const Edition& ed, std::span<const std::string> args, Streams& io) {
  if (args.empty()) {
    io.err << UsageText(ed);
    return 2;
  }
  const std::string& word = args[0];
  if (word == "-h" || word == "--help" || word == "help") {
    io.out << UsageText(ed);
    return 0;
  }
  for (const Command& c : ed.commands) {
    if (c.word == word) {
      return c.run(ed, args.subspan(1), io);
    }
  }
  io.err << fmt::format("{}: unknown command {}\n\n", ed.program, base::Quote(word))
         << UsageText(ed);
  return 2;
}

}  // namespace trov::cli
