// The detail page renders git's show output, file contents and messages
// included, as HTML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "web/pages.h"

using namespace trov;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html = web::renderDiff(fuzz::Text(data, size));
  // Only the markup renderDiff writes itself may remain once it is removed.
  for (std::string_view tag :
       {"<span class=\"dl hunk\">", "<span class=\"dl meta\">", "<span class=\"dl add\">",
        "<span class=\"dl del\">", "<span class=\"dl ctx\">", "</span>"}) {
    for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at)) {
      html.erase(at, tag.size());
    }
  }
  FUZZ_CHECK(html.find_first_of(std::string_view("<>\"'\0", 5)) == std::string::npos);
  return 0;
}
