#include "hooks/git_hook.h"

#include <gtest/gtest.h>

namespace trov::hooks {
namespace {

TEST(GitHook, TellsShellScriptsFromOthers) {
  struct Case {
    const char* text;
    bool shell;
  };
  const Case cases[] = {
      {"#!/bin/sh\necho", true},
      {"#!/usr/bin/env bash\n", true},
      {"#!/usr/bin/env -S zsh -e\n", true},
      {"#! /bin/dash", true},
      {"#!/usr/bin/env python3\n", false},
      {"#!/usr/bin/node\n", false},
      {"echo no shebang\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsShellScript(c.text), c.shell) << c.text;
  }
}

// The block runs before anything that could end the script, and taking it
// out leaves the script as it was.
TEST(GitHook, BlockGoesAfterTheShebangAndComesOutWhole) {
  const std::string script = "#!/bin/sh\nset -e\nexec lint \"$@\"\n";
  std::string with = AddBlock(script, "trov hooks: codex", "trov capture --hook || :");
  EXPECT_EQ(with,
            "#!/bin/sh\n# >>> trov hooks: codex >>>\ntrov capture --hook || :\n"
            "# <<< trov hooks: codex <<<\nset -e\nexec lint \"$@\"\n");
  EXPECT_EQ(AddBlock(with, "trov hooks: codex", "trov capture --hook || :"), with);
  std::string both = AddBlock(with, "trov hooks: opencode", "x");
  EXPECT_TRUE(HasBlock(both, "trov hooks: codex"));
  EXPECT_EQ(RemoveBlock(RemoveBlock(both, "trov hooks: codex"), "trov hooks: opencode"), script);
  EXPECT_EQ(RemoveBlock(script, "trov hooks: codex"), script);
}

}  // namespace
}  // namespace trov::hooks
