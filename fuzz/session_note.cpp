// Session notes come from any clone that shares them, so their decoding
// meets whatever another writer, a merge or a hand edit left in the ref.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "session/session.h"

using namespace trov;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = session::Unmarshal(fuzz::Text(data, size));
  if (!s) {
    return 0;
  }
  (void)s->Validate();
  for (const session::Row& row : session::Rows(s->Usage)) {
    FUZZ_CHECK(!row.Label.empty());
  }
  for (const session::ResearchCommand& c : s->ResearchCommands) {
    (void)c.FoundLabel();
  }
  auto doc = session::Marshal(*s);
  if (!doc) {
    return 0;
  }
  // What show, graft and the viewer write back must read as the same note.
  auto again = session::Unmarshal(*doc);
  FUZZ_CHECK(again.has_value());
  auto doc2 = session::Marshal(*again);
  FUZZ_CHECK(doc2.has_value());
  FUZZ_CHECK(*doc2 == *doc);
  return 0;
}
