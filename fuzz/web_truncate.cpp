// The list page shows the start of each prompt, which anyone who pushed to
// the repository wrote, cut to a byte limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz/check.h"
#include "web/pages.h"

using namespace trov;

namespace {

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    if (r.len == 0) {
      return false;
    }
    if (r.cp == 0xFFFD && s.substr(i, r.len) != "\xEF\xBF\xBD") {
      return false;
    }
    i += r.len;
  }
  return true;
}

void checkTruncate(std::string_view text, size_t limit) {
  std::string out = web::truncate(text, limit);
  FUZZ_CHECK(out.find('\n') == std::string::npos);
  FUZZ_CHECK(out.size() <= text.size() + 3);
  if (out.size() > limit) {
    FUZZ_CHECK(out.ends_with("…"));
    FUZZ_CHECK(out.size() <= limit + 3);
  }
  if (validUTF8(text)) {
    FUZZ_CHECK(validUTF8(out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  // The list page cuts at 120 bytes; the first byte tries other limits too.
  checkTruncate(text, 120);
  if (!text.empty()) {
    checkTruncate(text.substr(1), static_cast<unsigned char>(text[0]));
  }
  return 0;
}
