#include "session/display.h"

#include <fmt/format.h>

#include <cstdlib>

namespace trov::session {

std::string DisplayTime(const base::Time& t) {
  base::Civil c = base::ToCivil(t);
  std::string zone;
  if (t.offset == 0) {
    zone = "UTC";
  } else if (t.offset == base::LocalOffsetAt(t.sec)) {
    zone = base::LocalAbbrevAt(t.sec);
  } else {
    int32_t minutes = std::abs(t.offset) / 60;
    zone = fmt::format("{}{:02}{:02}", t.offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, zone);
}

}  // namespace trov::session
