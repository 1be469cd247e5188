#include "web/report_page.h"

#include <fmt/format.h>

#include <kainjow/mustache.hpp>

#include "base/text.h"
#include "web/assets.h"
#include "web/pages.h"

namespace trov::web {

namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;
using kainjow::mustache::object;

data flag(bool on) { return data(on); }

std::string_view asset(std::string_view path) {
  for (const Asset& a : kAssets) {
    if (a.path == path) {
      return a.content;
    }
  }
  return {};
}

std::string nameOf(std::string_view author) {
  size_t lt = author.rfind(" <");
  return std::string(lt == std::string_view::npos ? author : author.substr(0, lt));
}

}  // namespace

Result<std::string> ReportPage(const report::Report& r) {
  const auto commits = static_cast<int64_t>(r.entries.size());
  data page;
  page.set("Style", std::string(asset("static/style.css")));
  page.set("Range", fmt::format("{}..{}", r.fromSHA.substr(0, 12), r.toSHA.substr(0, 12)));
  page.set("Commits", std::to_string(commits));
  page.set("Empty", flag(commits == 0));
  page.set("NotesMissing", flag(commits > 0 && r.notesMissing));
  page.set("FetchCommand",
           fmt::format("git fetch {} refs/notes/sessions:refs/notes/sessions", r.remote));
  page.set("HasSummary", flag(commits > 0 && !r.notesMissing));
  page.set("Covered", std::to_string(r.Covered()));
  page.set("CoveragePct",
           base::FormatFixed1(commits == 0 ? 0.0
                                           : 100.0 * static_cast<double>(r.Covered()) /
                                                 static_cast<double>(commits)));
  std::string agents;
  for (const report::AgentCount& a : r.Agents()) {
    agents += fmt::format("{}{} ({})", agents.empty() ? "" : ", ", a.agent, a.commits);
  }
  page.set("HasAgents", flag(!agents.empty()));
  page.set("Agents", agents);
  list usage;
  if (r.accounting) {
    report::Totals t = report::Sum(r);
    if (t.sessionsWithUsage > 0 || t.lookups > 0) {
      for (const session::Row& row : t.usage.Rows()) {
        usage.push_back(object{{"Label", row.Label}, {"Value", row.Value}});
      }
      usage.push_back(
          object{{"Label", "tool calls"}, {"Value", base::FormatThousands(t.toolCalls)}});
      usage.push_back(
          object{{"Label", "look-ups"},
                 {"Value", fmt::format("{} ({} found)", base::FormatThousands(t.lookups),
                                       base::FormatThousands(t.lookupsFound))}});
      usage.push_back(object{{"Label", "sessions with usage"},
                             {"Value", fmt::format("{} of {}", t.sessionsWithUsage, r.Covered())}});
    }
  }
  page.set("HasUsage", flag(!usage.empty()));
  page.set("UsageRows", usage);

  list entries;
  if (!r.notesMissing) {
    for (const report::Entry& e : r.entries) {
      data entry;
      entry.set("ShortSHA", e.commit.ShortSHA);
      entry.set("HasHost", flag(!e.url.empty()));
      entry.set("HostURL", e.url);
      entry.set("Subject", e.commit.Subject);
      entry.set("HasSession", flag(e.session.has_value()));
      entry.set("HasNoteError", flag(e.noted && !e.session));
      entry.set("NoteError", e.noteError);
      std::string meta =
          fmt::format("{} \u00b7 {}", nameOf(e.commit.Author), e.commit.Timestamp.substr(0, 10));
      if (!e.noted) {
        meta = "no session \u00b7 " + meta;
      } else if (e.session) {
        meta = (e.session->Agent.empty() ? std::string("unspecified") : e.session->Agent) +
               " \u00b7 " + meta;
      }
      entry.set("Meta", meta);
      if (e.session) {
        const session::Session& s = *e.session;
        entry.set("HasPrompt", flag(!s.Prompt.empty()));
        entry.set("Prompt", s.Prompt);
        list folded;
        for (const auto& [label, text] :
             {std::pair<const char*, const std::string*>{"reasoning", &s.Reasoning},
              {"test output", &s.TestOutput},
              {"feedback", &s.Feedback}}) {
          if (!text->empty()) {
            folded.push_back(object{{"Label", label}, {"Text", *text}});
          }
        }
        entry.set("Folded", folded);
      }
      entries.push_back(entry);
    }
  }
  page.set("Entries", entries);

  kainjow::mustache::mustache tmpl{std::string(asset("templates/report.html"))};
  tmpl.set_custom_escape([](const std::string& s) { return htmlEscape(s); });
  if (!tmpl.is_valid()) {
    return Fail(Errorf("web: template report.html: {}", tmpl.error_message()));
  }
  std::string out = tmpl.render(page);
  if (!tmpl.is_valid()) {
    return Fail(Errorf("web: template report.html: {}", tmpl.error_message()));
  }
  return out;
}

}  // namespace trov::web
