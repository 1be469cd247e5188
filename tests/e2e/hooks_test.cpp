#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "harness.h"

namespace trov::e2e {
namespace {

namespace fs = std::filesystem;

// Every clock in a scenario is fixed: git takes both the commit's and the
// reflog entry's time from GIT_COMMITTER_DATE.
constexpr int64_t kBase = 1800000000;

std::string iso(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
  return buf;
}

void clockAt(int64_t sec) { setenv("GIT_COMMITTER_DATE", ("@" + std::to_string(sec)).c_str(), 1); }

// A prompt line as Claude Code 2.1 writes it to its transcript.
std::string claudePrompt(const std::string& text, int64_t at) {
  return R"({"type":"user","promptSource":"typed","sessionId":"s1","timestamp":")" + iso(at) +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// The command an installed hook runs, as the agent runs it: through sh, with
// the built programs on PATH.
RunResult runHook(const Sandbox& sb, const std::string& command, const std::string& input,
                  const std::string& cwd = "") {
  std::string bin = fs::path(kTrov).parent_path().string();
  return sb.Run("env", {"PATH=" + bin + ":" + getenv("PATH"), "sh", "-c", command}, input, cwd);
}

std::string installedCommand(const std::string& settings) {
  size_t at = settings.find("\"command\": \"");
  EXPECT_NE(at, std::string::npos) << settings;
  at += 12;
  return settings.substr(at, settings.find('"', at) - at);
}

int fileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A teammate's commit arrives by a pull, with a committer clock an hour
// fast; prompts given before and after the pull belong to the agent's next
// commit, not to the teammate's, and a later prompt to the one after that.
TEST(Hooks, CaptureNeverRecordsPromptsOntoACommitTheyDidNotMake) {
  Sandbox sb;
  ASSERT_EQ(sb.Trov({"hooks", "install", "--agent", "claude"}).code, 0);
  std::string command = installedCommand(sb.Read(".claude/settings.json"));
  EXPECT_EQ(command, "trov capture --hook --source claude");
  std::string transcript = sb.Path("t.jsonl");
  // Claude Code's PostToolUse input carries the transcript and the tool call.
  std::string input = R"({"session_id":"s1","cwd":")" + sb.repo + R"(","transcript_path":")" +
                      transcript +
                      R"(","hook_event_name":"PostToolUse","tool_name":"Bash",)"
                      R"("tool_input":{"command":"git commit -m x"},"tool_response":{}})";

  sb.Git({"push", "-q", "origin", "main"});
  std::string mate = sb.Path("mate");
  sb.Git({"clone", "-q", sb.origin, mate}, sb.root);
  clockAt(kBase + 5000);
  sb.Write(mate + "/m.txt", "mate\n");
  sb.Git({"add", "m.txt"}, mate);
  sb.Git({"commit", "-q", "-m", "teammate's work"}, mate);
  sb.Git({"push", "-q", "origin", "main"}, mate);

  sb.Write(transcript, claudePrompt("fix the parser", kBase + 100));
  clockAt(kBase + 200);
  sb.Git({"pull", "-q", "--ff-only", "origin", "main"});
  sb.Write(transcript, sb.Read(transcript) + claudePrompt("add the retry", kBase + 300));
  std::string pulled = sb.Git({"rev-parse", "HEAD"});

  RunResult onPulled = runHook(sb, command, input);
  EXPECT_EQ(onPulled.code, 0);
  EXPECT_EQ(onPulled.out + onPulled.err, "");
  EXPECT_EQ(sb.Note(pulled), "");

  clockAt(kBase + 400);
  std::string mine = sb.CommitFile("r.txt", "retry\n", "add retry");
  RunResult onMine = runHook(sb, command, input);
  ASSERT_EQ(onMine.code, 0) << onMine.err;
  EXPECT_EQ(onMine.out, "captured session (2 prompts) onto " + mine.substr(0, 12) + "\n");
  std::string note = sb.Note(mine);
  EXPECT_NE(note.find("\"prompt\": \"fix the parser\\n\\nadd the retry\""), std::string::npos)
      << note;
  // Another tool call: the note stays as it is.
  EXPECT_EQ(runHook(sb, command, input).out, "");
  EXPECT_EQ(sb.Note(mine), note);

  // The person commits by hand, then asks something: the question did not
  // make that commit, so it waits for the next one.
  clockAt(kBase + 600);
  std::string byHand = sb.CommitFile("h.txt", "hand\n", "by hand");
  sb.Write(transcript, sb.Read(transcript) + claudePrompt("now the docs", kBase + 700));
  RunResult onHand = runHook(sb, command, input);
  EXPECT_EQ(onHand.code, 0);
  EXPECT_EQ(onHand.out + onHand.err, "");
  EXPECT_EQ(sb.Note(byHand), "");

  clockAt(kBase + 800);
  std::string docs = sb.CommitFile("d.txt", "docs\n", "docs");
  // Run from outside the repository, as user-wide hooks may be: the input's
  // cwd names it.
  RunResult away = runHook(sb, command, input, sb.home);
  ASSERT_EQ(away.code, 0) << away.err;
  EXPECT_NE(sb.Note(docs).find("\"prompt\": \"now the docs\""), std::string::npos) << sb.Note(docs);
  unsetenv("GIT_COMMITTER_DATE");
}

// Each settings-file agent against a file of its own with unrelated settings:
// install adds only the entry, a second install and a dry run write nothing,
// status finds it, uninstall gives the file back byte for byte.
TEST(Hooks, InstallStatusUninstallKeepEverythingElse) {
  struct Case {
    const char* agent;
    const char* file;
    std::string existing;
    const char* entry;  // what the file gains
  };
  const Case cases[] = {
      // Shape of a project .claude/settings.json with permissions and another
      // hook, as Claude Code's settings documentation shows them.
      {"claude", ".claude/settings.json",
       "{\n  \"permissions\": {\n    \"allow\": [\"Bash(npm run lint)\"]\n  },\n  \"hooks\": {\n"
       "    \"Stop\": [\n      {\n        \"hooks\": [{\"type\": \"command\", \"command\": "
       "\"notify-send done\"}]\n      }\n    ]\n  }\n}\n",
       "\"PostToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
       "          {\n            \"type\": \"command\",\n            \"command\": \"trov capture "
       "--hook --source claude\"\n          }\n        ]\n      }\n    ]"},
      // Cursor's hooks.json: version 1 and flat command entries.
      {"cursor", ".cursor/hooks.json",
       "{\n  \"version\": 1,\n  \"hooks\": {\n    \"afterFileEdit\": [{ \"command\": "
       "\"./format.sh\" }]\n  }\n}\n",
       "\"afterShellExecution\": [\n      {\n        \"command\": \"trov capture --hook --source "
       "cursor\"\n      }\n    ]"},
      // Gemini CLI settings.json with its general and ui sections, no hooks.
      {"gemini", ".gemini/settings.json",
       "{\n\t\"general\": {\"vimMode\": true},\n\t\"ui\": {\"theme\": \"GitHub\"}\n}",
       "\"AfterTool\": [\n\t\t\t{\n\t\t\t\t\"matcher\": \"run_shell_command\",\n\t\t\t\t\"hooks\": "
       "[\n\t\t\t\t\t{\n\t\t\t\t\t\t\"type\": \"command\",\n\t\t\t\t\t\t\"command\": \"trov "
       "capture --hook --source gemini >&2; echo '{}'\"\n\t\t\t\t\t}\n\t\t\t\t]\n\t\t\t}\n\t\t]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    Sandbox sb;
    sb.Write(c.file, c.existing);
    ::chmod(sb.Path(std::string("work/") + c.file).c_str(), 0600);

    RunResult dry = sb.Trov({"hooks", "install", "--agent", c.agent, "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with(std::string("--- a/") + c.file + "\n+++ b/" + c.file + "\n@@"))
        << dry.out;
    EXPECT_EQ(sb.Read(c.file), c.existing);

    RunResult in = sb.Trov({"hooks", "install", "--agent", c.agent});
    ASSERT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(in.out, std::string("updated ") + c.file + "\n");
    std::string installed = sb.Read(c.file);
    EXPECT_NE(installed.find(c.entry), std::string::npos) << installed;
    EXPECT_EQ(fileMode(sb.Path(std::string("work/") + c.file)), 0600);

    RunResult again = sb.Trov({"hooks", "install", "--agent", c.agent});
    EXPECT_EQ(again.out, "already installed; nothing changed\n");
    EXPECT_EQ(sb.Read(c.file), installed);

    RunResult st = sb.Trov({"hooks", "status"});
    ASSERT_EQ(st.code, 0) << st.err;
    EXPECT_NE(st.out.find(std::string(c.agent) + std::string(10 - strlen(c.agent), ' ') +
                          "wired in " + c.file + "; "),
              std::string::npos)
        << st.out;

    RunResult out = sb.Trov({"hooks", "uninstall", "--agent", c.agent});
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(sb.Read(c.file), c.existing);
    EXPECT_EQ(sb.Trov({"hooks", "uninstall", "--agent", c.agent}).out,
              "not installed; nothing changed\n");
  }
}

TEST(Hooks, UserScopeNewFilesAndRefusals) {
  Sandbox sb;
  RunResult user = sb.Trov({"hooks", "install", "--agent", "cursor", "--scope", "user"});
  ASSERT_EQ(user.code, 0) << user.err;
  EXPECT_EQ(user.out, "created ~/.cursor/hooks.json\n");
  EXPECT_NE(sb.Read(sb.home + "/.cursor/hooks.json").find("\"version\": 1,"), std::string::npos);
  EXPECT_NE(sb.Trov({"hooks", "status"}).out.find("cursor    wired in ~/.cursor/hooks.json; "),
            std::string::npos);
  ASSERT_EQ(sb.Trov({"hooks", "uninstall", "--agent", "cursor", "--scope", "user"}).code, 0);
  EXPECT_FALSE(fs::exists(sb.home + "/.cursor/hooks.json"));

  // Codex's config.toml: the notify line joins the settings, comments kept.
  unsetenv("CODEX_HOME");
  const std::string config = "# mine\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n";
  const std::string codexConfig = sb.home + "/.codex/config.toml";
  sb.Write(codexConfig, config);
  RunResult codex = sb.Trov({"hooks", "install", "--agent", "codex", "--scope", "user"});
  ASSERT_EQ(codex.code, 0) << codex.err;
  EXPECT_EQ(sb.Read(codexConfig),
            "# mine\nnotify = [\"sh\", \"-c\", \"trov capture --hook --source codex </dev/null\", "
            "\"trov-notify\"]\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n");
  EXPECT_NE(sb.Trov({"hooks", "status"}).out.find("codex     wired in ~/.codex/config.toml; "),
            std::string::npos);
  ASSERT_EQ(sb.Trov({"hooks", "uninstall", "--agent", "codex", "--scope", "user"}).code, 0);
  EXPECT_EQ(sb.Read(codexConfig), config);
  sb.Write(codexConfig, "notify = [\"notify-send\"]\n");
  RunResult taken = sb.Trov({"hooks", "install", "--agent", "codex", "--scope", "user"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.err,
            "trov hooks: cannot change ~/.codex/config.toml: it runs another notify program "
            "already, and Codex runs only one; it was left as it is\n");

  // A file it cannot parse is named and left alone.
  const std::string broken = "{\n  \"model\": \"opus\",\n}\n";
  sb.Write(".claude/settings.json", broken);
  for (const char* sub : {"install", "uninstall"}) {
    RunResult r = sb.Trov({"hooks", sub, "--agent", "claude"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("trov hooks: cannot parse .claude/settings.json: not valid JSON"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("; it was left as it is\n")) << r.err;
    EXPECT_EQ(sb.Read(".claude/settings.json"), broken);
  }
  EXPECT_NE(sb.Trov({"hooks", "status"})
                .out.find("claude    wired in .claude/settings.json cannot be parsed"),
            std::string::npos);

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  const Bad bad[] = {
      {{"hooks", "install"},
       "trov hooks: --agent is required (claude, opencode, cursor, codex, or gemini)\n"},
      {{"hooks", "install", "--agent", "vim"},
       "trov hooks: unknown --agent \"vim\" (want claude, opencode, cursor, codex, or gemini)\n"},
      {{"hooks", "install", "--agent", "claude", "--scope", "team"},
       "trov hooks: unknown --scope \"team\" (want project or user)\n"},
      {{"hooks", "install", "--agent", "opencode", "--scope", "user"},
       "trov hooks: opencode is wired through the repository's git post-commit hook; --scope user "
       "is not available for it\n"},
  };
  for (const Bad& b : bad) {
    RunResult r = sb.Trov(b.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, b.err);
  }
  RunResult keld = sb.Keld({"hooks", "install", "--agent", "cursor"});
  EXPECT_EQ(keld.code, 2);
  EXPECT_EQ(keld.err, "keld hooks: unknown --agent \"cursor\" (want claude or opencode)\n");
  RunResult keldStatus = sb.Keld({"hooks", "status"});
  EXPECT_EQ(keldStatus.out.substr(0, 6), "claude");
  EXPECT_NE(keldStatus.out.find("\nopencode  not wired\n"), std::string::npos) << keldStatus.out;
}

// A Codex rollout of the repository with one prompt, shaped as Codex 0.46
// writes them (the session_meta and user item lines of the rollouts posted in
// openai/codex issues #5276 and #9660).
void codexSession(const Sandbox& sb, const std::string& prompt, int64_t at) {
  unsetenv("CODEX_HOME");
  sb.Write(
      sb.home +
          "/.codex/sessions/2027/01/15/rollout-2027-01-15T08-00-00-"
          "019d2b1a-7c3e-7f10-9a55-0c1d2e3f4a5b.jsonl",
      R"({"timestamp":")" + iso(at - 10) +
          R"(","type":"session_meta","payload":{"id":"019d2b1a-7c3e-7f10-9a55-0c1d2e3f4a5b","timestamp":")" +
          iso(at - 10) + R"(","cwd":")" + sb.repo +
          R"(","originator":"codex_cli_rs","cli_version":"0.46.0","source":"cli"}})"
          "\n"
          R"({"timestamp":")" +
          iso(at) +
          R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
          prompt +
          R"("}]}})"
          "\n");
}

// Git's post-commit hook, under core.hooksPath, where a hook is there
// already: a shell script gets a block, anything else is kept beside ours and
// run by it; either way it still runs with its arguments and its status.
TEST(Hooks, GitPostCommitChainsToTheHookThatWasThere) {
  struct Case {
    const char* name;
    std::string hook;
    const char* chained;  // the file the old hook is kept in, or ""
  };
  const Case cases[] = {
      {"shell script", "#!/bin/sh\necho \"ran $# $1\" >> ran.txt\nexit 3\n", ""},
      {"awk script",
       "#!/usr/bin/awk -f\nBEGIN { print \"ran \" ARGC-1 \" \" ARGV[1] >> \"ran.txt\"; exit 3 }\n",
       "githooks/post-commit.before-trov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.Git({"config", "core.hooksPath", "githooks"});
    sb.Write("githooks/post-commit", c.hook);
    ::chmod(sb.Path("work/githooks/post-commit").c_str(), 0750);

    RunResult in = sb.Trov({"hooks", "install", "--agent", "codex"});
    ASSERT_EQ(in.code, 0) << in.err;
    std::string installed = sb.Read("githooks/post-commit");
    EXPECT_NE(installed.find("# >>> trov hooks: codex >>>\ntrov capture --hook --source codex "
                             "</dev/null || :\n# <<< trov hooks: codex <<<\n"),
              std::string::npos)
        << installed;
    if (*c.chained != '\0') {
      EXPECT_EQ(sb.Read(c.chained), c.hook);
      EXPECT_EQ(fileMode(sb.Path(std::string("work/") + c.chained)), 0750);
    }
    EXPECT_EQ(sb.Trov({"hooks", "install", "--agent", "codex"}).out,
              "already installed; nothing changed\n");
    EXPECT_NE(sb.Trov({"hooks", "status"}).out.find("codex     wired in githooks/post-commit; "),
              std::string::npos);

    // A commit runs both: the session is captured and the old hook ran.
    clockAt(kBase + 100);
    codexSession(sb, "wire the hooks", kBase + 50);
    std::string bin = fs::path(kTrov).parent_path().string();
    std::string path = std::string(getenv("PATH"));
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    std::string sha = sb.CommitFile("x.txt", "x\n", "with hooks");
    setenv("PATH", path.c_str(), 1);
    unsetenv("GIT_COMMITTER_DATE");
    EXPECT_NE(sb.Note(sha).find("\"prompt\": \"wire the hooks\""), std::string::npos);
    EXPECT_EQ(sb.Read("ran.txt"), "ran 0 \n");
    RunResult direct = sb.Run(sb.repo + "/githooks/post-commit", {"one", "two"});
    EXPECT_EQ(direct.code, 3);
    EXPECT_EQ(sb.Read("ran.txt"), "ran 0 \nran 2 one\n");

    RunResult out = sb.Trov({"hooks", "uninstall", "--agent", "codex"});
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(sb.Read("githooks/post-commit"), c.hook);
    EXPECT_EQ(fileMode(sb.Path("work/githooks/post-commit")), 0750);
    EXPECT_FALSE(fs::exists(sb.Path("work/githooks/post-commit.before-trov")));
  }

  // No hook before: ours is made executable, and goes away whole.
  Sandbox sb;
  ASSERT_EQ(sb.Trov({"hooks", "install", "--agent", "opencode"}).code, 0);
  EXPECT_EQ(fileMode(sb.Path("work/.git/hooks/post-commit")), 0755);
  ASSERT_EQ(sb.Trov({"hooks", "uninstall", "--agent", "opencode"}).code, 0);
  EXPECT_FALSE(fs::exists(sb.Path("work/.git/hooks/post-commit")));
}

}  // namespace
}  // namespace trov::e2e
