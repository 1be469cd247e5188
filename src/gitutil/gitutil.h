#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/process.h"

namespace trov::gitutil {

inline constexpr std::string_view kNotesRef = "refs/notes/sessions";

inline const Error ErrNoNote("gitutil: no session note for commit");
inline const Error ErrPushRejected("gitutil: notes push rejected (remote has newer sessions)");
inline const Error ErrNotesConflict("gitutil: session notes conflict must be resolved manually");

// Which history a listing walks: HEAD's, one ref's, every local branch's
// (deduplicated) or every ref's.
struct LogScope {
  enum class Kind { Head, Ref, Branches, All };
  Kind kind = Kind::Head;
  std::string ref;

  static LogScope Head() { return {}; }
  // An empty ref means HEAD.
  static LogScope Of(std::string ref) {
    return ref.empty() ? LogScope{} : LogScope{Kind::Ref, std::move(ref)};
  }
  static LogScope Branches() { return {Kind::Branches, {}}; }
  static LogScope All() { return {Kind::All, {}}; }
};

// One commit of a history listing.
struct LogEntry {
  std::string SHA;
  std::string ShortSHA;
  std::string Author;     // "name <email>"
  std::string Timestamp;  // strict ISO 8601 author date
  std::string Subject;
};

// What a session note records of its commit.
struct CommitInfo {
  std::string SHA;
  std::string Subject;
  std::string Author;  // "name <email>"
  std::string DiffStat;
};

struct DiffOptions {
  bool Color = false;
  bool IgnoreWhitespace = false;
};

// A commit and its note. The note is a view into the text its NoteSet keeps.
struct NoteCommit {
  std::string SHA;        // the annotated commit
  std::string_view Note;  // the note's bytes as git returns them
};

// Notes under the notes ref, read with a constant number of git processes,
// in the order git lists them. The notes are views into git's whole answer,
// which the set shares among its copies: a long history's notes are tens of
// megabytes, and copying each into a string of its own cost more than
// reading them.
class NoteSet {
 public:
  NoteSet() = default;
  // Every note must view text, which may be null when they view static text.
  NoteSet(std::shared_ptr<const std::string> text, std::vector<NoteCommit> notes);
  // The index points into notes_, so copies rebuild it.
  NoteSet(const NoteSet& other);
  NoteSet& operator=(const NoteSet& other);
  NoteSet(NoteSet&& other) noexcept;
  NoteSet& operator=(NoteSet&& other) noexcept;
  ~NoteSet() = default;

  const std::vector<NoteCommit>& All() const { return notes_; }
  // The note of a commit named by its full hash; the first one git listed.
  std::optional<std::string_view> Find(std::string_view sha) const;
  bool Has(std::string_view sha) const { return Find(sha).has_value(); }
  size_t Size() const { return notes_.size(); }

 private:
  void index();

  std::shared_ptr<const std::string> text_;
  std::vector<NoteCommit> notes_;
  std::unordered_map<std::string_view, size_t> bySHA_;
};

// What runCaptured leaves: both streams as written and the bare failure.
struct Captured {
  std::string out;
  std::string err;
  std::optional<Error> failure;  // absent when git exited with status 0
};

// A note a push would send: the blob, the notes commit that first carries
// it, and the annotated commit. Note views text its Outgoing keeps.
struct OutgoingNote {
  std::string NotesCommit;
  std::string Commit;
  std::string Blob;
  std::string_view Note;
};
struct Outgoing {
  std::shared_ptr<const std::string> text;
  std::vector<OutgoingNote> notes;  // oldest notes commit first
  size_t commits = 0;               // notes commits the remote lacks
};
// What rewriting the outgoing notes did.
struct NotesRewrite {
  size_t commits = 0;  // notes commits rewritten
  size_t notes = 0;    // notes changed
};
// A note's new bytes, or nothing to keep it.
using NoteFix = std::function<std::optional<std::string>(std::string_view note)>;

// Runs "git -C dir args..." and returns its standard output untouched, or
// "git ARGS: FAILURE: STDERR" (stderr trimmed).
Result<std::string> run(const std::string& dir, const std::vector<std::string>& args);

// "refs/notes/remotes/" + remote + "/sessions".
std::string TrackingRef(std::string_view remote);

// The repository handle: made only by Open, never changed afterwards.
class Repo {
 public:
  // The absolute top-level directory, as git prints it.
  std::string Root;

  static Result<Repo> Open(const std::string& dir);

  // Repository queries and updates.
  Result<std::string> Head() const;
  Result<std::string> Commit(const std::string& message, bool all, bool allowEmpty) const;
  Result<std::string> GitDir() const;
  // GitDir and NotesRefOID from one git run, for callers that need both.
  struct GitDirAndNotes {
    std::string GitDir;
    std::string NotesRefOID;  // empty without notes
  };
  Result<GitDirAndNotes> GitDirAndNotesRefOID() const;
  Result<std::string> CurrentBranch() const;
  // The local branches as Branches lists them and, from the same git run, the
  // current one ("HEAD" when detached or before the first commit).
  struct BranchList {
    std::vector<std::string> Names;
    std::string Current;
  };
  Result<BranchList> BranchesAndCurrent() const;
  bool BranchExists(const std::string& name) const;
  Result<void> SwitchBranch(const std::string& name, bool create) const;
  Result<std::vector<std::string>> RevList(const std::string& rangeExpr) const;
  Result<std::string> Resolve(const std::string& rev) const;
  // A size from git config key as git reads it (k, m and g suffixes), or
  // fallback when it is unset; a value git cannot read is an error.
  Result<int64_t> ConfigSize(const std::string& key, int64_t fallback) const;
  // The commit rev names and what a note records of it, from one git run; a
  // rev that names no commit fails as Resolve does.
  Result<CommitInfo> Describe(const std::string& rev) const;
  Result<std::string> Show(const std::string& sha, const DiffOptions& opts) const;
  // Newest first; a limit of 0 or less lists everything.
  Result<std::vector<LogEntry>> Log(const LogScope& scope, int64_t limit) const;
  // What Log lists, handed to onEntry one commit at a time as git writes
  // them, so a history of any length costs no more memory than a commit;
  // false from onEntry ends the listing early, without error.
  Result<void> LogEach(const LogScope& scope,
                       const std::function<bool(LogEntry&& entry)>& onEntry) const;
  // Runs "git args..." and hands its standard output to sink in pieces as it
  // arrives. True when git finished, false when the sink stopped it; a
  // failure reads as Run's.
  Result<bool> Stream(const std::vector<std::string>& args, std::string_view input,
                      const base::OutputSink& sink) const;

  // The session notes store.
  Result<void> AddNote(const std::string& sha, std::string_view content) const;
  Result<std::string> ShowNote(const std::string& sha) const;
  // The notes ref's object id, or "" when there are no notes.
  std::string NotesRefOID() const;
  // What "git notes list" prints: each note's blob and its commit.
  struct NoteRef {
    std::string noteOID;
    std::string commit;  // a full hash
  };
  Result<std::vector<NoteRef>> ListNotes() const;
  // The notes asked for, read by one git process, in the order asked: a
  // listed note by its blob, or, without a blob, the note of the commit if
  // it has one.
  Result<NoteSet> ReadNotes(std::span<const NoteRef> wanted) const;
  // The same, with notes asked for by commit looked up in the notes tree of
  // at (a notes commit) rather than the notes ref.
  Result<NoteSet> ReadNotesAt(std::span<const NoteRef> wanted, std::string_view at) const;

  // History queries that pin exact objects, for caches keyed by them.
  // The object id each name resolves to, "" for one that resolves to nothing;
  // one git run whatever the number of names.
  Result<std::vector<std::string>> ObjectIDs(std::span<const std::string> names) const;
  // The commits reachable from tip but not from any of notFrom, newest
  // first, each with its parents.
  struct CommitParents {
    std::string SHA;
    std::vector<std::string> Parents;
  };
  Result<std::vector<CommitParents>> CommitsSince(const std::string& tip,
                                                  std::span<const std::string> notFrom) const;
  // Every commit reachable from tip, as full hashes.
  Result<std::vector<std::string>> History(const std::string& tip) const;
  // The notes a notes commit holds (fanout folders joined), as NoteRefs.
  Result<std::vector<NoteRef>> NotesIn(const std::string& notesCommit) const;
  // How two notes commits' notes differ, by annotated commit: the blob each
  // side holds, "" where a side has none. A note git moved to another
  // fanout folder unchanged is no change.
  struct NoteChange {
    std::string Commit;
    std::string OldBlob;
    std::string NewBlob;
  };
  Result<std::vector<NoteChange>> NotesChanged(const std::string& from,
                                               const std::string& to) const;
  // This worktree's own git directory (absolute), when Open learnt it, and
  // the directory every worktree shares.
  const std::string& OwnGitDir() const { return gitDir_; }
  const std::string& CommonGitDir() const { return commonDir_; }
  // HEAD's commit and the notes ref's id as they were when Open ran ("" for
  // a notes ref that did not exist), for a command's first look at them;
  // nothing when Open did not learn them (before the first commit, or in a
  // folder whose name holds a line break). They do not follow later changes.
  struct OpenedRefs {
    std::string Head;
    std::string NotesRef;
  };
  const std::optional<OpenedRefs>& RefsAtOpen() const { return refsAtOpen_; }
  // Every note, in ListNotes' order, handed to onNote (the commit's full
  // hash and the note's bytes, both valid only during the call) as the one
  // batch reader answers: two git processes and memory for one note, however
  // many there are. false from onNote stops the read without error.
  Result<void> EachNote(
      const std::function<bool(std::string_view commit, std::string_view note)>& onNote) const;

  // Sharing notes with remotes.
  Result<void> ConfigureNotes(const std::string& remote) const;
  bool RemoteExists(const std::string& remote) const;
  Result<void> PushNotes(const std::string& remote) const;
  // False, without error, when the remote has no session notes.
  Result<bool> FetchNotesInto(const std::string& remote, const std::string& dst) const;
  Result<void> MergeNotes(const std::string& fromRef) const;
  // The note blobs a push of the notes ref to remote sends: those of notes
  // commits the remote's tracking ref (what the last pull or push left) does
  // not hold. Asks nothing of the remote: without a tracking ref the whole
  // history counts as outgoing. A constant number of git processes.
  Result<Outgoing> OutgoingNotes(const std::string& remote) const;
  // Rewrites the notes commits OutgoingNotes counts, replacing each outgoing
  // note fix changes, under the notes writers' lock; commits the remote holds
  // stay as they are.
  Result<NotesRewrite> RewriteOutgoingNotes(const std::string& remote, const NoteFix& fix) const;
  // Records that remote now holds the notes commit oid.
  Result<void> MarkNotesPushed(const std::string& remote, const std::string& oid) const;

  // Every configuration key matching the extended regular expression and its
  // value, from one git run; git prints the section and name lower-cased.
  Result<std::vector<std::pair<std::string, std::string>>> ConfigMatching(
      const std::string& regex) const;

  // Code-host links.
  Result<std::string> RemoteURL(const std::string& remote) const;
  // The browser link of a commit through a remote, or nothing.
  std::optional<std::string> CommitURL(const std::string& remote, const std::string& sha) const;

 private:
  Result<std::string> Run(const std::vector<std::string>& args) const;
  // Run's output without the white space around it.
  Result<std::string> runTrimmed(const std::vector<std::string>& args) const;
  Captured RunCaptured(const std::vector<std::string>& args, std::string_view input = {}) const;
  // Queues this program's writers of the notes ref, in every worktree, until
  // the returned descriptor is closed; invalid when the lock is unavailable.
  base::Fd lockNotesWriters() const;
  std::string absoluteGitDir(std::string_view printed) const;

  // The directory every worktree shares and this worktree's own, when Open
  // learnt them.
  std::string commonDir_;
  std::string gitDir_;
  std::optional<OpenedRefs> refsAtOpen_;
};

// Resolves ref names for a command that lives long and asks often, through
// one git process it keeps (started again once when it has gone away). Each
// answer is what git rev-parse --verify would give at that moment: git reads
// the ref anew for every question. Not for use from two threads at once.
class RefResolver {
 public:
  explicit RefResolver(const Repo& repo) : repo_(&repo) {}
  // The object id ref names, or "" when it names none.
  Result<std::string> Resolve(std::string_view ref);

 private:
  const Repo* repo_;
  std::optional<base::LineProcess> child_;
};

// Host and repository path of a remote URL (scp-like or RFC 3986), or nothing.
struct HostPath {
  std::string host;
  std::string path;
};
std::optional<HostPath> hostAndPath(std::string_view remoteURL);
// "https://HOST/PATH/commit/SHA" ("/commits/" on hosts containing "bitbucket").
std::optional<std::string> CommitURL(std::string_view remoteURL, std::string_view sha);

// A full object id as git prints one: 40 (SHA-1) or 64 (SHA-256) lowercase
// hex digits.
bool IsObjectID(std::string_view s);

// A one-line answer of git's without its line end, and nothing else removed:
// a path may end in spaces.
std::string_view WithoutLineEnd(std::string_view out);

// The log record format and its parser, exposed for the batch readers.
std::string LogFormatArg();
std::vector<LogEntry> ParseLog(std::string_view output);

}  // namespace trov::gitutil
