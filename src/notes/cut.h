#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "gitutil/gitutil.h"

// The newest session time in HEAD's history: the point after which an
// agent's data counts as new for capture and prompt collection.
//
// Reading it afresh lists the whole history and reads every note on it,
// which on a long history costs a second in a hook that runs after every
// agent turn. So the answer is kept in the worktree's git directory, keyed by
// the objects it was read from (HEAD's commit and the notes ref's commit),
// and carried forward when those only moved in ways that can be followed
// exactly; anything else reads everything again.
namespace trov::notes {

// How a cut was found.
enum class CutSource {
  None,      // no history or no notes: nothing to read
  Full,      // read in full, nothing kept (the kept answer cannot be trusted here)
  Kept,      // the kept answer, for the same HEAD and notes
  Extended,  // the kept answer carried forward over what changed
  Rebuilt,   // read in full, then kept
};

struct Cut {
  base::Time latest;  // the zero time when no session is recorded
  CutSource source = CutSource::Full;
};

// The cut, through what was kept; never fails (a failure reads as no
// session, as reading in full does). HEAD and the notes ref are read afresh
// unless refs gives what they pointed at (a command's Repo::RefsAtOpen).
Cut FindCut(const gitutil::Repo& repo,
            const std::optional<gitutil::Repo::OpenedRefs>& refs = std::nullopt);

// The cut read in full, keeping nothing.
base::Time FullCut(const gitutil::Repo& repo);

// The file FindCut keeps its answer in, or "" where it keeps none.
std::string CutCachePath(const gitutil::Repo& repo);

}  // namespace trov::notes
