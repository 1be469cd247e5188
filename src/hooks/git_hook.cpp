#include "hooks/git_hook.h"

#include <array>

namespace trov::hooks {
namespace {

std::string beginMarker(std::string_view label) { return "# >>> " + std::string(label) + " >>>\n"; }
std::string endMarker(std::string_view label) { return "# <<< " + std::string(label) + " <<<\n"; }

std::string_view firstWord(std::string_view s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return {};
  }
  s = s.substr(start);
  return s.substr(0, s.find_first_of(" \t"));
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsShellScript(std::string_view text) {
  if (!text.starts_with("#!")) {
    return false;
  }
  std::string_view line = text.substr(2, text.find('\n') - 2);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  std::string_view prog = firstWord(line);
  std::string_view name = baseName(prog);
  if (name == "env") {
    std::string_view rest = line.substr(line.find(prog) + prog.size());
    name = firstWord(rest);
    if (name == "-S") {
      name = firstWord(rest.substr(rest.find("-S") + 2));
    }
  }
  static constexpr std::array<std::string_view, 6> kShells = {"sh",  "bash", "dash",
                                                              "ksh", "ash",  "zsh"};
  for (std::string_view s : kShells) {
    if (name == s) {
      return true;
    }
  }
  return false;
}

bool HasBlock(std::string_view text, std::string_view label) {
  return text.find(beginMarker(label)) != std::string_view::npos;
}

std::string AddBlock(std::string_view text, std::string_view label, std::string_view command) {
  if (HasBlock(text, label)) {
    return std::string(text);
  }
  std::string block = beginMarker(label) + std::string(command) + "\n" + endMarker(label);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) {
    // A #! line without its line break gets one, and the block stays last.
    return std::string(text) + "\n" + block;
  }
  return std::string(text.substr(0, nl + 1)) + block + std::string(text.substr(nl + 1));
}

std::string RemoveBlock(std::string_view text, std::string_view label) {
  size_t begin = text.find(beginMarker(label));
  if (begin == std::string_view::npos) {
    return std::string(text);
  }
  std::string end = endMarker(label);
  size_t stop = text.find(end, begin);
  if (stop == std::string_view::npos) {
    return std::string(text);
  }
  return std::string(text.substr(0, begin)) + std::string(text.substr(stop + end.size()));
}

std::string ChainingHook(std::string_view chained) {
  return std::string(kShellShebang) +
         "# The hook that was here runs next, as it did before.\nexec \"$(dirname \"$0\")/" +
         std::string(chained) + "\" \"$@\"\n";
}

}  // namespace trov::hooks
