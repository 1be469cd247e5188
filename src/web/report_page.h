#pragma once

#include <string>

#include "base/error.h"
#include "report/report.h"

namespace trov::web {

// The report as one self-contained page in the viewer's style: its stylesheet
// inline, no script and a policy that forbids loading anything.
Result<std::string> ReportPage(const report::Report& r);

}  // namespace trov::web
