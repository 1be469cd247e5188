#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace trov::e2e {
namespace {

class URL : public ::testing::Test {
 protected:
  void SetUp() override {
    first = sb.Git({"rev-parse", "HEAD"});
    sb.Git({"tag", "-a", "v1", "-m", "release one"});
    second = sb.CommitFile("a.txt", "a\n", "second");
    third = sb.CommitFile("b.txt", "b\n", "third");
    sb.Git({"remote", "set-url", "origin", "git@code.example.com:team/app.git"});
    sb.Git({"remote", "add", "upstream", "https://bitbucket.example.org/team/app/"});
  }

  Sandbox sb;
  std::string first, second, third;
};

TEST_F(URL, PrintsTheLinkWithTheFullCommitID) {
  const std::string origin = "https://code.example.com/team/app/commit/";
  std::filesystem::create_directories(sb.repo + "/sub/dir");
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string cwd;
    std::string out;
  };
  const Case kCases[] = {
      {"HEAD by default", kTrov, {}, "", origin + third},
      {"from a subdirectory", kKeld, {}, sb.repo + "/sub/dir", origin + third},
      {"relative revision", kTrov, {"HEAD~2"}, "", origin + first},
      {"annotated tag names its commit", kTrov, {"v1"}, "", origin + first},
      {"branch", kTrov, {"main~1"}, "", origin + second},
      {"abbreviated hash", kTrov, {second.substr(0, 7)}, "", origin + second},
      {"another remote",
       kTrov,
       {"--remote", "upstream", "HEAD"},
       "",
       "https://bitbucket.example.org/team/app/commits/" + third},
      {"flags after the revision are ignored",
       kTrov,
       {"HEAD~1", "--remote", "upstream"},
       "",
       origin + second},
      {"--repo from elsewhere", kTrov, {"--repo", sb.repo + "/sub"}, sb.root, origin + third},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"url"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Run(c.program, args, "", c.cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(URL, Failures) {
  sb.Git({"remote", "add", "local", sb.origin});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    int code;
    std::string err;  // the whole text, or its start when it ends in "..."
  };
  const Case kCases[] = {
      {"a local path has no host",
       {"-remote=local", "HEAD~1"},
       "",
       1,
       "trov url: could not derive a host URL from remote \"local\"\n"},
      {"unknown revision", {"no-such-rev"}, "", 1, "trov url: ..."},
      {"a blob is not a commit", {"HEAD:README"}, "", 1, "trov url: ..."},
      {"not a repository", {}, sb.home, 1, "trov url: not a git repository: ..."},
      {"bad flag", {"--remote"}, "", 2, "flag needs an argument: -remote\nUsage of url:\n..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"url"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Trov(args, "", c.cwd);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(URLWithoutOrigin, SaysSoRatherThanQuotingGit) {
  Sandbox sb;
  sb.Git({"remote", "remove", "origin"});
  RunResult r = sb.Trov({"url"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "trov url: could not derive a host URL from remote \"origin\"\n");
}

}  // namespace
}  // namespace trov::e2e
