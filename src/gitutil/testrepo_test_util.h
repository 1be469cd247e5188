#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/process.h"

namespace trov::gitutil::gittest {

// A scratch directory for real git, with git's environment pinned so that
// hashes, dates and configuration do not depend on the machine. The directory
// stays behind when the test failed, for a look at what git left.
class TempRepo {
 public:
  TempRepo() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trov-git-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    base_ = tmpl;
    dir_ = base_ + "/repo";
    std::filesystem::create_directories(dir_);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("HOME", base_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    setenv("GIT_AUTHOR_NAME", "Ada Lovelace", 1);
    setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
    setenv("GIT_AUTHOR_DATE", "2025-03-07T14:05:09+01:00", 1);
    setenv("GIT_COMMITTER_NAME", "Ada Lovelace", 1);
    setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
    setenv("GIT_COMMITTER_DATE", "2025-03-07T14:05:09+01:00", 1);
    setenv("TZ", "UTC", 1);
    Git({"init", "-q", "-b", "main"});
  }

  ~TempRepo() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ec;
      std::filesystem::remove_all(base_, ec);
    } else {
      std::cerr << "kept " << base_ << "\n";
    }
  }

  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  // The working tree, and a free directory beside it for bare remotes and clones.
  const std::string& Dir() const { return dir_; }
  const std::string& Base() const { return base_; }

  // Runs git in dir (the working tree by default) and returns its output; a
  // failure fails the test.
  std::string Git(const std::vector<std::string>& args, std::string_view input = {},
                  const std::string& dir = {}) const {
    std::vector<std::string> argv{"git", "-C", dir.empty() ? dir_ : dir};
    argv.insert(argv.end(), args.begin(), args.end());
    auto res = base::RunProcess(argv, input);
    if (!res) {
      ADD_FAILURE() << "git did not start: " << res.error().Message();
      return "";
    }
    if (!res->Ok()) {
      ADD_FAILURE() << "git " << args.front() << " failed: " << res->err;
    }
    return res->out;
  }

  std::string Trimmed(const std::vector<std::string>& args) const {
    std::string out = Git(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
      out.pop_back();
    }
    return out;
  }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  // Commits a change to one file and returns the new commit's hash.
  std::string CommitFile(const std::string& name, const std::string& content,
                         const std::string& message) const {
    WriteFile(name, content);
    Git({"add", name});
    Git({"commit", "-q", "-m", message});
    return Trimmed({"rev-parse", "HEAD"});
  }

  std::string CommitEmpty(const std::string& message) const {
    Git({"commit", "-q", "--allow-empty", "-m", message});
    return Trimmed({"rev-parse", "HEAD"});
  }

 private:
  std::string base_;
  std::string dir_;
};

}  // namespace trov::gitutil::gittest
