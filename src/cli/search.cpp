#include <fmt/format.h>

#include <optional>

#include "cli/common.h"
#include "cli/extra.h"
#include "index/index.h"

namespace trov::cli {

namespace {

// Opens the index in the repository's git directory and brings it up to
// date with the notes.
Result<index::Index> openIndex(const gitutil::Repo& repo, bool reindex) {
  // One git run answers both: a search that needs no rebuild costs one git
  // start after opening the repository.
  auto found = repo.GitDirAndNotesRefOID();
  if (!found) {
    return Fail(found.error());
  }
  auto idx = index::Index::Open(found->GitDir);
  if (!idx) {
    return Fail(idx.error());
  }
  if (auto r = idx->Sync(repo, reindex, found->NotesRefOID); !r) {
    return Fail(r.error());
  }
  return idx;
}

}  // namespace

int runSearch(const Edition& ed, std::span<const std::string> args, Streams& io) {
  base::FlagSet fs("search", io.err);
  std::string* repoDir = declareRepo(fs);
  int64_t* limit = fs.Int("n", 20, "maximum number of results to show");
  bool* reindex = fs.Bool("reindex", "force a full rebuild of the search index before searching");
  if (!fs.Parse(args)) {
    return 2;
  }
  const std::vector<std::string>& words = fs.Args();
  if (words.empty() && !*reindex) {
    return complain(ed, io, "search",
                    "a query is required (or pass --reindex alone to just rebuild the index)", 2);
  }
  int code = 0;
  auto repo = openRepo(ed, io, "search", *repoDir, code);
  if (!repo) {
    return code;
  }
  auto idx = openIndex(*repo, *reindex);
  if (!idx) {
    return fail(ed, io, "search", idx.error());
  }
  if (words.empty()) {
    io.out << "search index rebuilt\n";
    return 0;
  }
  std::string query = fmt::format("{}", fmt::join(words, " "));
  auto hits = idx->Search(query, *limit);
  if (!hits) {
    return fail(ed, io, "search", hits.error());
  }
  if (hits->empty()) {
    io.out << "no matching sessions\n";
    return 0;
  }
  std::string out;
  for (const index::SearchResult& h : *hits) {
    out += fmt::format("{}  {}  {}\n    {}\n", std::string_view(h.SHA).substr(0, 8), h.Timestamp,
                       h.Message, h.Snippet);
  }
  io.out << out;
  return 0;
}

const Command kSearchCommand = {"search", runSearch,
                                "Full-text search across session prompts, reasoning, and feedback"};

}  // namespace trov::cli
