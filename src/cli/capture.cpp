#include <fmt/format.h>

#include "base/text.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/secrets.h"
#include "cli/source.h"
#include "notes/cut.h"
#include "notes/store.h"

namespace trov::cli {

Outcome runCapture(Invocation& inv) {
  const Edition& ed = inv.ed;
  base::FlagSet& fs = inv.flags;
  std::string* commit = fs.String("commit", "HEAD", "commit to attach the session to");
  std::string* source =
      fs.String("source", "claude", fmt::format("agent source: {}", ed.SourceChoices()));
  auto sources = declareSources(ed, fs, SourceUse::Capture);
  std::string* agentLabel =
      fs.String("agent", "", "agent label for the session (defaults to the source)");
  bool* thinking =
      fs.Bool("include-thinking", "include assistant thinking blocks in the reasoning");
  std::string* testsFile = fs.String("tests-file", "", "read test output from this file");
  std::string* feedback = fs.String("feedback", "", "free-text feedback/review notes");
  std::string* feedbackFile = fs.String("feedback-file", "", "read feedback from this file");
  int64_t noNow = 0;
  int64_t* now = &noNow;
  if (ed.captureNowFlag) {
    now = fs.Int("now", 0, "override the record timestamp (unix seconds); for tests");
  }
  if (auto parsed = inv.Parse(); !parsed) {
    return parsed;
  }

  // A source whose flags name the session outright wins over --source.
  std::string sourceName = *source;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i]->NamesSession()) {
      sourceName = ed.sources[i].name;
      break;
    }
  }
  if (auto opened = inv.OpenRepo(); !opened) {
    return opened;
  }
  const gitutil::Repo& repo = inv.Repo();
  const Source* src = ed.FindSource(sourceName);
  if (src == nullptr) {
    return unknownSource(ed, sourceName);
  }
  const SourceFlags& flags = *sources[static_cast<size_t>(src - ed.sources.data())];
  auto whole =
      flags.Extract(SourceRequest{.ed = ed, .repoRoot = repo.Root, .hookInput = &inv.io.in});
  if (!whole) {
    return failed(whole.error());
  }
  const notes::Store store(repo);
  // HEAD and the notes as the command found them: Open read them already.
  base::Time cut =
      ed.captureCut ? notes::FindCut(repo, repo.RefsAtOpen()).latest : base::Time::Zero();
  agent::Extract ex = whole->Since(cut);
  std::string prompt = ex.Prompt();
  if (base::IsBlank(prompt)) {
    return complain(cut.IsZero() ? "no user prompts found; nothing to record"
                                 : "no new prompts since your last session; nothing to record",
                    1);
  }
  auto feedbackText = textFromFlagOrFile(*feedback, *feedbackFile);
  if (!feedbackText) {
    return failed(feedbackText.error());
  }
  auto testsText = fileText(*testsFile);
  if (!testsText) {
    return failed(testsText.error());
  }

  session::Session note;
  if (auto described = store.Describe(note, *commit, true); !described) {
    return failed(described.error());
  }
  note.Version = 1;
  note.Prompt = prompt;
  note.Reasoning = ex.Reasoning(*thinking);
  note.TestOutput = base::TrimTrailingNewlines(*testsText);
  note.Feedback = base::TrimTrailingNewlines(*feedbackText);
  note.Agent = agentLabel->empty() ? std::string(src->label) : *agentLabel;
  note.Timestamp = recordTime(*now);
  if (ed.usageAccounting) {
    note.Usage = ex.Summarize();
    note.ResearchCommands = ex.ResearchCommands();
  }
  if (auto valid = note.Validate(); !valid) {
    return failed(valid.error());
  }
  if (auto redacted = redactForWrite(inv, note); !redacted) {
    return std::unexpected(std::move(redacted.error()));
  }
  auto doc = session::Marshal(note);
  if (!doc) {
    return failed(doc.error());
  }
  if (auto admitted = store.Admit(note, *doc, inv.io.err); !admitted) {
    return failed(admitted.error());
  }
  if (auto added = store.Write(note.CommitSHA, note); !added) {
    return failed(added.error());
  }
  inv.io.out << fmt::format("captured session ({} prompts) onto {}\n", ex.Prompts.size(),
                            notes::ShortSHA(note.CommitSHA));
  return {};
}

}  // namespace trov::cli
