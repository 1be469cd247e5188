#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace trov::e2e {
namespace {

std::string currentBranch(const Sandbox& sb) {
  return sb.Git({"rev-parse", "--abbrev-ref", "HEAD"});
}

TEST(Branch, PrintsCreatesAndSwitches) {
  Sandbox sb;
  const std::string start = sb.Git({"rev-parse", "HEAD"});
  struct Step {
    const char* program;
    std::vector<std::string> args;
    std::string out;
    std::string branchAfter;
  };
  const Step kSteps[] = {
      {kTrov, {"branch"}, "main\n", "main"},
      {kTrov, {"branch", "feature-x"}, "created and switched to feature-x\n", "feature-x"},
      {kKeld, {"branch"}, "feature-x\n", "feature-x"},
      {kTrov, {"branch", "main"}, "switched to main\n", "main"},
      {kKeld, {"branch", "feature-x", "ignored"}, "switched to feature-x\n", "feature-x"},
      {kTrov, {"branch", "--repo", sb.root + "/work", "--", "main"}, "switched to main\n", "main"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.out);
    RunResult r = sb.Run(s.program, s.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(currentBranch(sb), s.branchAfter);
  }
  EXPECT_EQ(sb.Git({"rev-parse", "feature-x"}), start);
}

TEST(Branch, ARemoteOnlyNameStartsFromTheCurrentCommit) {
  Sandbox sb;
  sb.Git({"switch", "-q", "-c", "topic"});
  const std::string remoteTip = sb.CommitFile("t.txt", "t\n", "topic work");
  sb.Git({"push", "-q", "origin", "topic"});
  sb.Git({"switch", "-q", "main"});
  sb.Git({"branch", "-q", "-D", "topic"});
  const std::string here = sb.Git({"rev-parse", "HEAD"});

  RunResult r = sb.Trov({"branch", "topic"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created and switched to topic\n");
  EXPECT_EQ(currentBranch(sb), "topic");
  EXPECT_EQ(sb.Git({"rev-parse", "HEAD"}), here);
  EXPECT_EQ(sb.Git({"rev-parse", "origin/topic"}), remoteTip);
}

TEST(Branch, DetachedHeadPrintsHEAD) {
  Sandbox sb;
  sb.Git({"switch", "-q", "--detach"});
  RunResult r = sb.Trov({"branch"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "HEAD\n");
}

TEST(Branch, Failures) {
  Sandbox sb;
  sb.Git({"init", "-q", sb.Path("empty")}, sb.root);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    int code;
    std::string errStart;
    std::string errHas;
  };
  const Case kCases[] = {
      {"invalid name",
       {"bad..name"},
       "",
       1,
       "trov branch: ",
       "'bad..name' is not a valid branch name"},
      {"no commits yet", {}, sb.Path("empty"), 1, "trov branch: ", "HEAD"},
      {"not a repository", {}, sb.home, 1, "trov branch: not a git repository: ", ""},
      {"bad flag",
       {"-x"},
       "",
       2,
       "flag provided but not defined: -x\nUsage of branch:\n  -repo string\n",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"branch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Trov(args, "", c.cwd);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  EXPECT_EQ(currentBranch(sb), "main");
  EXPECT_EQ(sb.GitRaw({"rev-parse", "--verify", "-q", "refs/heads/bad..name"}).code, 1);
}

}  // namespace
}  // namespace trov::e2e
