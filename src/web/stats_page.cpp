#include <kainjow/mustache.hpp>
#include <string>

#include "base/text.h"
#include "stats/stats.h"
#include "web/pages.h"

namespace trov::web {

namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;
using kainjow::mustache::object;

// The page offers no other window.
constexpr int64_t kTrendMonths = 6;

object countRow(int64_t total, int64_t covered, double pct) {
  return object{
      {"Total", std::to_string(total)},
      {"Covered", std::to_string(covered)},
      {"HasTotal", data(total != 0)},
      {"Pct", base::FormatFixed1(pct)},
  };
}

}  // namespace

void handleStats(const Context& ctx, const Request& req, Response& res, base::Time now) {
  const gitutil::Repo& repo = ctx.repo;
  data page;
  std::string selected = addBranchChoice(page, repo, req);
  stats::Options opts;
  opts.MonthWindow = kTrendMonths;
  if (selected == kAllBranches) {
    opts.AllBranches = true;
  } else {
    opts.Branch = selected;
  }
  auto report = stats::Compute(repo, opts, now);
  if (!report) {
    httpError(res, report.error().Message(), 500);
    return;
  }
  list agents;
  for (const stats::AgentRow& a : report->Agents) {
    agents.push_back(object{{"Agent", a.Agent}, {"Count", std::to_string(a.Count)}});
  }
  list authors;
  for (const stats::AuthorRow& a : report->Authors) {
    object row = countRow(a.Total, a.Covered, a.Pct);
    row.emplace("Author", a.Author);
    authors.push_back(row);
  }
  list trend;
  for (const stats::MonthRow& m : report->Trend) {
    object row = countRow(m.Total, m.Covered, m.Pct);
    row.emplace("Month", m.Month);
    trend.push_back(row);
  }
  page.set("Repo", repo.Root);
  page.set("Covered", std::to_string(report->CoveredCommits));
  page.set("Total", std::to_string(report->TotalCommits));
  page.set("CoveragePct", base::FormatFixed1(report->CoveragePct));
  page.set("Scope", report->BranchScope);
  page.set("HasAgents", data(!agents.empty()));
  page.set("Agents", agents);
  page.set("HasAuthors", data(!authors.empty()));
  page.set("Authors", authors);
  page.set("Trend", trend);
  render(ctx, res, "stats.html", page);
}

}  // namespace trov::web
