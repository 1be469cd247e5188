#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "gitutil/gitutil.h"

namespace trov::gitutil {
namespace {

// The commit a path in a notes tree annotates: its folders are two hex
// digits each (git's fanout) and the whole, joined, is an object id. Other
// paths are not notes, as git notes list sees it.
std::optional<std::string> annotatedBy(std::string_view path) {
  std::string joined;
  while (true) {
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      break;
    }
    if (slash != 2) {
      return std::nullopt;
    }
    joined.append(path.substr(0, 2));
    path.remove_prefix(3);
  }
  joined.append(path);
  if (!IsObjectID(joined)) {
    return std::nullopt;
  }
  return joined;
}

std::vector<std::string_view> lines(std::string_view out) {
  std::vector<std::string_view> result;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (!line.empty()) {
      result.push_back(line);
    }
    if (nl == std::string_view::npos) {
      break;
    }
    out.remove_prefix(nl + 1);
  }
  return result;
}

Error gitFailed(const std::vector<std::string>& args, const Captured& c) {
  Error cause = c.failure ? *c.failure : Error("unexpected output");
  return Wrapf(cause, "git {}: {}: {}", fmt::join(args, " "), cause.Message(),
               base::TrimSpace(c.err));
}

}  // namespace

Result<std::vector<std::string>> Repo::ObjectIDs(std::span<const std::string> names) const {
  std::string request;
  for (const std::string& n : names) {
    if (n.find('\n') != std::string::npos) {
      return Fail(Errorf("gitutil: not an object name: {}", base::Quote(n)));
    }
    request.append(n).push_back('\n');
  }
  const std::vector<std::string> args = {"cat-file", "--batch-check=%(objectname)"};
  Captured c = RunCaptured(args, request);
  std::vector<std::string_view> answers = lines(c.out);
  if (c.failure || answers.size() != names.size()) {
    return Fail(gitFailed(args, c));
  }
  std::vector<std::string> ids;
  ids.reserve(answers.size());
  for (std::string_view a : answers) {
    // "NAME missing" (or "ambiguous") for a name that resolves to nothing.
    ids.emplace_back(IsObjectID(a) ? a : std::string_view());
  }
  return ids;
}

Result<std::vector<Repo::CommitParents>> Repo::CommitsSince(
    const std::string& tip, std::span<const std::string> notFrom) const {
  std::vector<std::string> args = {"rev-list", "--parents", "--end-of-options", tip};
  for (const std::string& n : notFrom) {
    args.push_back("^" + n);
  }
  args.push_back("--");
  auto out = Run(args);
  if (!out) {
    return Fail(out.error());
  }
  std::vector<CommitParents> commits;
  for (std::string_view line : lines(*out)) {
    std::vector<std::string_view> f = base::Fields(line);
    if (f.empty()) {
      continue;
    }
    CommitParents c{.SHA = std::string(f[0]), .Parents = {}};
    for (size_t i = 1; i < f.size(); ++i) {
      c.Parents.emplace_back(f[i]);
    }
    commits.push_back(std::move(c));
  }
  return commits;
}

Result<std::vector<std::string>> Repo::History(const std::string& tip) const {
  auto out = Run({"rev-list", "--end-of-options", tip, "--"});
  if (!out) {
    return Fail(out.error());
  }
  std::vector<std::string> shas;
  for (std::string_view line : lines(*out)) {
    shas.emplace_back(line);
  }
  return shas;
}

Result<std::vector<Repo::NoteRef>> Repo::NotesIn(const std::string& notesCommit) const {
  auto out = Run({"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", notesCommit});
  if (!out) {
    return Fail(out.error());
  }
  std::vector<NoteRef> notes;
  std::string_view rest = *out;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "<mode> SP <type> SP <object> TAB <path>"
    size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) {
      continue;
    }
    std::vector<std::string_view> f = base::Fields(entry.substr(0, tab));
    std::optional<std::string> commit = annotatedBy(entry.substr(tab + 1));
    if (f.size() != 3 || f[1] != "blob" || !commit) {
      continue;
    }
    notes.push_back(NoteRef{.noteOID = std::string(f[2]), .commit = std::move(*commit)});
  }
  return notes;
}

Result<std::vector<Repo::NoteChange>> Repo::NotesChanged(const std::string& from,
                                                         const std::string& to) const {
  const std::vector<std::string> args = {
      "diff-tree", "-r", "-z", "--no-renames", "--no-abbrev", "--end-of-options", from, to, "--"};
  Captured c = RunCaptured(args);
  if (c.failure) {
    return Fail(gitFailed(args, c));
  }
  // Each change is ":<mode> <mode> <old> <new> <status>" NUL "<path>" NUL.
  std::vector<NoteChange> changes;
  std::unordered_map<std::string, size_t> byCommit;
  std::string_view rest = c.out;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
      return Fail(gitFailed(args, Captured{c.out, c.err, Error("truncated answer")}));
    }
    std::string_view header = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    end = rest.find('\0');
    if (end == std::string_view::npos || !header.starts_with(':')) {
      return Fail(gitFailed(args, Captured{c.out, c.err, Error("unexpected answer")}));
    }
    std::string_view path = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::vector<std::string_view> f = base::Fields(header.substr(1));
    std::optional<std::string> commit = annotatedBy(path);
    if (f.size() != 5 || !commit) {
      continue;
    }
    // A side that is no blob (a folder, a link) holds no note.
    auto blob = [](std::string_view mode, std::string_view oid) {
      bool none = mode == "000000" || mode == "040000" || mode == "160000" ||
                  oid.find_first_not_of('0') == std::string_view::npos;
      return none ? std::string() : std::string(oid);
    };
    std::string oldBlob = blob(f[0], f[2]);
    std::string newBlob = blob(f[1], f[3]);
    auto [it, fresh] = byCommit.emplace(*commit, changes.size());
    if (fresh) {
      changes.push_back(NoteChange{*commit, std::move(oldBlob), std::move(newBlob)});
      continue;
    }
    // The same note at two depths: git moved it between fanout folders. Two
    // notes for one commit on the same side cannot be told apart.
    NoteChange& seen = changes[it->second];
    if ((!oldBlob.empty() && !seen.OldBlob.empty()) ||
        (!newBlob.empty() && !seen.NewBlob.empty())) {
      return Fail(Errorf("gitutil: commit {} has two notes", *commit));
    }
    if (!oldBlob.empty()) {
      seen.OldBlob = std::move(oldBlob);
    }
    if (!newBlob.empty()) {
      seen.NewBlob = std::move(newBlob);
    }
  }
  std::erase_if(changes, [](const NoteChange& ch) { return ch.OldBlob == ch.NewBlob; });
  return changes;
}

}  // namespace trov::gitutil
