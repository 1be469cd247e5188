#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness.h"

namespace trov::e2e {
namespace {

std::string note(const std::string& message, const std::string& prompt,
                 const std::string& more = "") {
  return R"({"version": 1, "message": ")" + message + R"(", "prompt": ")" + prompt +
         R"(", "agent": "claude-code", "author": "Ada Tester <ada@example.com>", )" +
         R"("timestamp": "2025-03-07T14:05:09.5+01:00")" + more + "}";
}

// SQLite bumps the file change counter in the header with every write
// transaction, so an unchanged counter means nothing was rebuilt.
uint32_t changeCounter(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char b[28] = {};
  f.read(reinterpret_cast<char*>(b), sizeof b);
  EXPECT_TRUE(f.good()) << path;
  return uint32_t{b[24]} << 24 | uint32_t{b[25]} << 16 | uint32_t{b[26]} << 8 | uint32_t{b[27]};
}

TEST(Search, FindsSessionsAndRebuildsOnlyWhenNotesChange) {
  Sandbox sb;
  std::string a = sb.CommitFile("a", "a", "fix login");
  sb.AddNote(a, note("fix login", "the flaky test again"));
  std::string b = sb.CommitFile("b", "b", "tune cache");
  sb.AddNote(
      b, note("tune cache\\nwith a body", "make it faster", R"(, "reasoning": "the flaky cache")"));
  std::string db = sb.repo + "/.git/trov-index.db";

  RunResult r = sb.Trov({"search", "flaky", "test"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, a.substr(0, 8) + "  2025-03-07T14:05:09+01:00  fix login\n" +
                       "    the **flaky** **test** again\n");
  ASSERT_TRUE(std::filesystem::exists(db));
  uint32_t built = changeCounter(db);

  r = sb.Trov({"search", "flaky"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(
      r.out.find(b.substr(0, 8) +
                 "  2025-03-07T14:05:09+01:00  tune cache\nwith a body\n    the **flaky** cache\n"),
      std::string::npos)
      << "a message of several lines is printed as it is: " << r.out;
  EXPECT_EQ(changeCounter(db), built) << "no rebuild while the notes ref stays";

  sb.AddNote(b, note("tune cache", "zeppelin"));
  r = sb.Trov({"search", "zeppelin"});
  EXPECT_EQ(r.out, b.substr(0, 8) + "  2025-03-07T14:05:09+01:00  tune cache\n    **zeppelin**\n");
  EXPECT_NE(changeCounter(db), built) << "an edited note rebuilds";
  built = changeCounter(db);

  r = sb.Trov({"search", "--reindex"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "search index rebuilt\n");
  EXPECT_NE(changeCounter(db), built);
  built = changeCounter(db);

  r = sb.Trov({"search", "--reindex", "zeppelin"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, b.substr(0, 8) + "  2025-03-07T14:05:09+01:00  tune cache\n    **zeppelin**\n");
  EXPECT_NE(changeCounter(db), built);
}

TEST(Search, EachWorktreeKeepsItsOwnIndex) {
  Sandbox sb;
  sb.AddNote("HEAD", note("initial", "worktree words"));
  std::string wt = sb.Path("wt");
  sb.Git({"worktree", "add", "-q", "-b", "side", wt});
  RunResult r = sb.Trov({"search", "worktree"}, "", wt + "/");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out, "no matching sessions\n");
  EXPECT_TRUE(std::filesystem::exists(sb.repo + "/.git/worktrees/wt/trov-index.db"));
  EXPECT_FALSE(std::filesystem::exists(sb.repo + "/.git/trov-index.db"));
  EXPECT_EQ(sb.Trov({"search", "worktree"}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(sb.repo + "/.git/trov-index.db"));
}

TEST(Search, WhatDoesNotMatch) {
  Sandbox sb;
  std::string a = sb.CommitFile("a", "a", "one");
  sb.AddNote(a, note("one", "shared word"));
  std::string b = sb.CommitFile("b", "b", "two");
  sb.AddNote(b, "{\"prompt\": \"shared word but broken");
  std::string third = sb.CommitFile("c", "c", "three");
  sb.AddNote(third, note("three", "shared word"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int lines;  // two per hit
  };
  const Case cases[] = {
      {"the broken note is left out", {"shared"}, 4},
      {"author", {"Tester"}, 0},
      {"agent", {"claude"}, 0},
      {"timestamp", {"2025"}, 0},
      {"sha", {a.substr(0, 8)}, 0},
      {"limit zero", {"-n", "0", "shared"}, 0},
      {"limit one", {"-n", "1", "shared"}, 2},
      {"negative limit lists all", {"-n", "-1", "shared"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Trov(args);
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.lines == 0) {
      EXPECT_EQ(r.out, "no matching sessions\n");
    } else {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.lines) << r.out;
    }
  }
}

TEST(Search, Failures) {
  Sandbox sb;
  std::string outside = sb.Path("home");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string errPrefix;
  };
  const Case cases[] = {
      {"no notes at all", {"search", "anything"}, 0, "no matching sessions\n", ""},
      {"no query",
       {"search"},
       2,
       "",
       "trov search: a query is required (or pass --reindex alone to just rebuild the index)\n"},
      {"unbalanced quote",
       {"search", "\"flaky"},
       1,
       "",
       "trov search: index: search query \"\\\"flaky\": unterminated string\n"},
      {"not a repository",
       {"search", "--repo", outside, "x"},
       1,
       "",
       "trov search: not a git repository: "},
      {"help",
       {"search", "-h"},
       2,
       "",
       "Usage of search:\n"
       "  -n int\n"
       "    \tmaximum number of results to show (default 20)\n"
       "  -reindex\n"
       "    \tforce a full rebuild of the search index before searching\n"
       "  -repo string\n"
       "    \tpath within the target repository (default \".\")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = sb.Trov(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errPrefix)) << r.err;
    if (c.errPrefix.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace trov::e2e
