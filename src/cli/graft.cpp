#include <fmt/format.h>

#include <set>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "session/session.h"

namespace trov::cli {
namespace {

// One label, "multiple" when the branch's sessions name several agents.
std::string combineAgents(const std::set<std::string>& agents) {
  if (agents.empty()) {
    return {};
  }
  if (agents.size() == 1) {
    return *agents.begin();
  }
  return "multiple";
}

std::string joinSections(const std::vector<std::string>& sections) {
  std::string out;
  for (const std::string& s : sections) {
    if (!out.empty()) {
      out += "\n\n";
    }
    out += s;
  }
  return out;
}

session::Session combineSessions(const std::vector<session::Session>& sources,
                                 const gitutil::Repo& repo, const std::string& ontoSHA) {
  std::vector<std::string> prompts, reasonings, tests, feedbacks;
  std::set<std::string> agents;
  for (const session::Session& s : sources) {
    std::string label = "### " + shortSHA(s.CommitSHA);
    if (!s.Message.empty()) {
      label += " " + s.Message;
    }
    auto add = [&](std::vector<std::string>& list, const std::string& text) {
      if (!text.empty()) {
        list.push_back(label + "\n" + text);
      }
    };
    add(prompts, s.Prompt);
    add(reasonings, s.Reasoning);
    add(tests, s.TestOutput);
    add(feedbacks, s.Feedback);
    if (!s.Agent.empty()) {
      agents.insert(s.Agent);
    }
  }
  session::Session combined;
  combined.Version = 1;
  combined.CommitSHA = ontoSHA;
  combined.Prompt = joinSections(prompts);
  combined.Reasoning = joinSections(reasonings);
  combined.TestOutput = joinSections(tests);
  combined.Feedback = joinSections(feedbacks);
  combined.Agent = combineAgents(agents);
  combined.Timestamp = base::Time::Now();
  if (auto subject = repo.Subject(ontoSHA)) {
    combined.Message = *subject;
  }
  if (auto author = repo.Author(ontoSHA)) {
    combined.Author = *author;
  }
  if (auto stat = repo.DiffStat(ontoSHA)) {
    combined.DiffStat = *stat;
  }
  return combined;
}

}  // namespace

int runGraft(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("graft", io.err);
  std::string* repoDir = declareRepo(fs);
  std::string* from =
      fs.String("from", "", "branch (or revision) whose sessions to graft (required)");
  std::string* onto = fs.String("onto", "HEAD", "commit to attach the combined session to");
  bool* dryRun = fs.Bool("dry-run", "print the combined session; do not attach it");
  if (!fs.Parse(args)) {
    return 2;
  }
  if (from->empty()) {
    return complain(ed, io, "graft", "--from is required", 2);
  }
  int code = 0;
  auto repo = openRepo(ed, io, "graft", *repoDir, code);
  if (!repo) {
    return code;
  }
  auto ontoSHA = repo->Resolve(*onto);
  if (!ontoSHA) {
    return fail(ed, io, "graft", ontoSHA.error());
  }
  auto commits = repo->RevList(*ontoSHA + ".." + *from);
  if (!commits) {
    return fail(ed, io, "graft", commits.error());
  }
  std::vector<session::Session> sources;
  if (!commits->empty()) {
    auto notes = repo->ReadNotesOf(*commits);
    if (!notes) {
      return fail(ed, io, "graft", notes.error());
    }
    for (const std::string& sha : *commits) {
      std::optional<std::string_view> note = notes->Find(sha);
      if (!note) {
        continue;
      }
      auto s = session::Unmarshal(*note);
      if (!s) {
        continue;
      }
      if (s->CommitSHA.empty()) {
        s->CommitSHA = sha;
      }
      sources.push_back(std::move(*s));
    }
  }
  if (sources.empty()) {
    io.out << fmt::format("no sessions on {} to graft\n", *from);
    return 0;
  }
  session::Session combined = combineSessions(sources, *repo, *ontoSHA);
  auto doc = session::Marshal(combined);
  if (!doc) {
    return fail(ed, io, "graft", doc.error());
  }
  if (*dryRun) {
    io.out << *doc << "\n";
    return 0;
  }
  if (auto added = repo->AddNote(*ontoSHA, *doc); !added) {
    return fail(ed, io, "graft", added.error());
  }
  io.out << fmt::format("grafted {} session(s) from {} onto {}\n", sources.size(), *from,
                        shortSHA(*ontoSHA));
  return 0;
}

}  // namespace trov::cli
