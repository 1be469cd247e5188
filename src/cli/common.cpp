#include "cli/common.h"

#include <fmt/format.h>

#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "base/path.h"
#include "session/session.h"

namespace trov::cli {

int fail(const Edition& ed, Streams& io, std::string_view command, const Error& err) {
  return complain(ed, io, command, err.Message(), 1);
}

int complain(const Edition& ed, Streams& io, std::string_view command, std::string_view text,
             int code) {
  io.err << fmt::format("{} {}: {}\n", ed.program, command, text);
  return code;
}

std::string* declareRepo(base::FlagSet& fs) {
  return fs.String("repo", ".", "path within the target repository");
}

std::optional<gitutil::Repo> openRepo(const Edition& ed, Streams& io, std::string_view command,
                                      const std::string& dir, int& code) {
  auto repo = gitutil::Repo::Open(dir);
  if (!repo) {
    code = fail(ed, io, command, repo.error());
    return std::nullopt;
  }
  code = 0;
  return std::move(*repo);
}

Result<std::string> textFromFlagOrFile(const std::string& inlineText, const std::string& path) {
  if (!inlineText.empty() && !path.empty()) {
    return Fail(Error("provide only one of the inline value or its file"));
  }
  if (!inlineText.empty()) {
    return inlineText;
  }
  return fileText(path);
}

Result<std::string> fileText(const std::string& path) {
  if (path.empty()) {
    return std::string();
  }
  return base::ReadFile(path);
}

std::string shortSHA(std::string_view sha) { return std::string(sha.substr(0, 12)); }

base::Time recordTime(int64_t now) {
  if (now > 0) {
    return base::Time::Unix(now);
  }
  return base::Time::Now();
}

base::Time latestSessionTime(const gitutil::Repo& repo) {
  // The history listing and the note read are independent; running them at
  // once makes the cut cost the slower of the two rather than their sum.
  auto pending = std::async(std::launch::async, [&repo] { return repo.ListNoteCommits(); });
  auto history = repo.Log(0);
  auto notes = pending.get();
  if (!history || !notes) {
    return base::Time::Zero();
  }
  // Walk the history rather than the notes, so a note on a commit off HEAD's
  // history never moves the cut and ties resolve in history order.
  std::vector<std::string_view> inHistory;
  for (const gitutil::LogEntry& e : *history) {
    if (auto note = notes->Find(e.SHA)) {
      inHistory.push_back(*note);
    }
  }
  std::vector<std::optional<base::Time>> times(inHistory.size());
  base::ParallelFor(inHistory.size(), [&](size_t i) {
    if (auto s = session::Unmarshal(inHistory[i])) {
      times[i] = s->Timestamp;
    }
  });
  base::Time latest = base::Time::Zero();
  for (const std::optional<base::Time>& t : times) {
    if (t && base::After(*t, latest)) {
      latest = *t;
    }
  }
  return latest;
}

}  // namespace trov::cli
