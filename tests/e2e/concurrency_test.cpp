#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "harness.h"

namespace trov::e2e {
namespace {

// Distinct messages keep commits made in the same second from sharing a hash.
std::string fmt(const char* word, int w, int i) {
  return std::string(word) + " " + std::to_string(w) + "." + std::to_string(i);
}

// Agents in several terminals and worktrees record sessions into one notes
// ref at the same moment; every note must survive and every run succeed.
TEST(Concurrency, NoNoteIsLostBetweenWriters) {
  Sandbox sb;
  constexpr int kWorkers = 8;
  constexpr int kRuns = 25;
  // Captures go onto commits made beforehand, one per run.
  std::vector<std::string> targets;
  for (int i = 0; i < (kWorkers / 2) * kRuns; ++i) {
    sb.Git({"commit", "-q", "--allow-empty", "-m", "target " + std::to_string(i)});
    targets.push_back(sb.Git({"rev-parse", "HEAD"}));
  }
  std::string transcript = sb.Path("t.jsonl");
  // Dated far ahead, so no note written meanwhile cuts the prompt away.
  sb.Write(transcript,
           R"({"type":"user","promptSource":"typed","timestamp":"2099-01-01T00:00:00Z",)"
           R"("message":{"role":"user","content":"keep going"}})"
           "\n");
  std::vector<std::string> worktrees;
  for (int w = 0; w < kWorkers / 2; ++w) {
    std::string dir = sb.Path("wt" + std::to_string(w));
    sb.Git({"worktree", "add", "-q", "-b", "wt" + std::to_string(w), dir});
    worktrees.push_back(dir);
  }

  std::vector<std::string> failures(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      std::ostringstream log;
      const std::string& dir = worktrees[static_cast<size_t>(w % (kWorkers / 2))];
      for (int i = 0; i < kRuns; ++i) {
        RunResult r;
        if (w < kWorkers / 2) {
          r = sb.Trov({"commit", "--allow-empty", "-m", fmt("work", w, i), "--prompt", "p"}, "",
                      dir);
        } else {
          const std::string& target = targets[static_cast<size_t>((w - kWorkers / 2) * kRuns + i)];
          r = sb.Trov({"capture", "--transcript", transcript, "--commit", target}, "", dir);
        }
        if (r.code != 0) {
          log << "run " << i << " exited " << r.code << ": " << r.err;
        }
      }
      failures[static_cast<size_t>(w)] = log.str();
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(failures[static_cast<size_t>(w)], "") << "worker " << w;
  }
  std::string listing = sb.Git({"notes", "--ref=refs/notes/sessions", "list"});
  size_t notes = listing.empty()
                     ? 0
                     : static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1;
  EXPECT_EQ(notes, static_cast<size_t>(kWorkers * kRuns));
}

// A pull merges a teammate's notes while sessions are being recorded in the
// same clone: the merge must not put back a notes ref that lacks a note
// written meanwhile.
TEST(Concurrency, PullDuringCommitsLosesNoNote) {
  Sandbox sb;
  sb.Git({"push", "-q", "origin", "main"});
  constexpr int kCommits = 40;
  std::atomic<bool> committing{true};
  std::string pullErrors;
  int pulls = 0;
  std::thread puller([&] {
    for (int round = 0; committing; ++round) {
      // The remote gains a note each round, so every pull makes a real merge.
      RunResult blob = sb.GitRaw({"hash-object", "-w", "--stdin"}, sb.origin,
                                 "teammate " + std::to_string(round));
      std::string oid = blob.out.substr(0, blob.out.find('\n'));
      sb.GitRaw({"notes", "--ref=refs/notes/sessions", "add", "-m", "theirs", oid}, sb.origin);
      RunResult r = sb.Trov({"pull"});
      if (r.code != 0) {
        pullErrors += r.err;
      }
      ++pulls;
    }
  });
  std::string commitErrors;
  for (int i = 0; i < kCommits; ++i) {
    RunResult r = sb.Trov({"commit", "--allow-empty", "-m", fmt("work", 0, i), "--prompt", "p"});
    if (r.code != 0) {
      commitErrors += r.err;
    }
  }
  committing = false;
  puller.join();
  EXPECT_EQ(commitErrors, "");
  EXPECT_EQ(pullErrors, "");
  EXPECT_GT(pulls, 1);
  std::string history = sb.Git({"rev-list", "--max-count=" + std::to_string(kCommits), "HEAD"});
  std::istringstream shas(history);
  std::string missing;
  for (std::string sha; std::getline(shas, sha);) {
    if (sb.Note(sha).empty()) {
      missing += sha + " ";
    }
  }
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace trov::e2e
