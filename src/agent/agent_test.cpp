#include "agent/agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vectors_test_support.h"

namespace trov::agent {
namespace {

using base::Time;

Time at(int64_t sec, int32_t nsec = 0) { return Time::Unix(sec, nsec); }

Extract sample() {
  Extract e;
  e.SessionID = "s1";
  e.Prompts = {{"undated", Time::Zero()}, {"first", at(100)}, {"second", at(200)}};
  e.Text = {{"old text", at(100)}, {"new text", at(200)}};
  e.Thinking = {{"new thought", at(200, 1)}};
  e.Usage = {{at(100), false, 1, 2, 3, 4}, {at(200), true, 5, 6, 7, 8}};
  e.ToolCalls = {{at(100), false, "Bash", "ls", ""}, {at(300), false, "Read", "", ""}};
  return e;
}

TEST(SinceTest, ZeroTimeKeepsEverythingIncludingUndatedEntries) {
  Extract cut = sample().Since(Time::Zero());
  EXPECT_EQ(Texts(cut.Prompts), (std::vector<std::string>{"undated", "first", "second"}));
  EXPECT_EQ(cut.Prompt(), "undated\n\nfirst\n\nsecond");
  EXPECT_EQ(cut.Usage.size(), 2u);
  EXPECT_EQ(cut.ToolCalls.size(), 2u);
}

TEST(SinceTest, KeepsOnlyEntriesStrictlyAfterTheCutInEveryList) {
  Extract cut = sample().Since(at(100));
  EXPECT_EQ(cut.SessionID, "s1");
  EXPECT_EQ(Texts(cut.Prompts), std::vector<std::string>{"second"});
  EXPECT_EQ(Texts(cut.Text), std::vector<std::string>{"new text"});
  EXPECT_EQ(Texts(cut.Thinking), std::vector<std::string>{"new thought"});
  ASSERT_EQ(cut.Usage.size(), 1u);
  EXPECT_EQ(cut.Usage[0].InputTokens, 5);
  ASSERT_EQ(cut.ToolCalls.size(), 1u);
  EXPECT_EQ(cut.ToolCalls[0].Name, "Read");
}

TEST(SinceTest, EqualInstantIsDroppedAndOneNanosecondLaterSurvives) {
  Extract e;
  e.Prompts = {{"equal", at(200)}, {"later", at(200, 1)}};
  // The same instant written in another zone is still the same instant.
  EXPECT_EQ(Texts(e.Since(at(200).WithOffset(3600)).Prompts), std::vector<std::string>{"later"});
}

TEST(SinceTest, CutAfterEverythingLeavesOnlyTheSessionID) {
  Extract cut = sample().Since(at(1000));
  EXPECT_EQ(cut.SessionID, "s1");
  EXPECT_TRUE(cut.Prompts.empty());
  EXPECT_TRUE(cut.Text.empty());
  EXPECT_TRUE(cut.Thinking.empty());
  EXPECT_TRUE(cut.Usage.empty());
  EXPECT_TRUE(cut.ToolCalls.empty());
  EXPECT_EQ(cut.Prompt(), "");
}

// Since and Until at the same instant split a session without losing or
// repeating anything dated; undated entries belong to neither side.
TEST(UntilTest, KeepsTheInstantItselfAndDropsUndatedEntries) {
  Extract before = sample().Until(at(200));
  EXPECT_EQ(before.SessionID, "s1");
  EXPECT_EQ(Texts(before.Prompts), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Texts(before.Thinking), std::vector<std::string>{});
  EXPECT_EQ(before.Usage.size(), 2u);
  ASSERT_EQ(before.ToolCalls.size(), 1u);
  EXPECT_EQ(before.ToolCalls[0].Name, "Bash");
  Extract after = sample().Since(at(200));
  EXPECT_EQ(Texts(after.Thinking), std::vector<std::string>{"new thought"});
  EXPECT_EQ(after.ToolCalls.size(), 1u);
}

TEST(PromptTest, JoinsWithOneBlankLineAndNothingAround) {
  Extract e;
  EXPECT_EQ(e.Prompt(), "");
  e.Prompts = {{"only\none", Time::Zero()}};
  EXPECT_EQ(e.Prompt(), "only\none");
}

TEST(ReasoningTest, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> text;
    std::vector<std::string> thinking;
    bool include;
    std::string want;
  };
  const Case cases[] = {
      {"text and thinking", {"A", "B"}, {"T"}, true, "A\n\nB\n\n--- thinking ---\n\nT"},
      {"thinking left out", {"A", "B"}, {"T", "U"}, false, "A\n\nB"},
      {"thinking only", {}, {"T", "U"}, true, "--- thinking ---\n\nT\n\nU"},
      {"thinking only, left out", {}, {"T"}, false, ""},
      {"nothing", {}, {}, true, ""},
      {"no thinking blocks", {"A"}, {}, true, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extract e;
    for (const std::string& t : c.text) {
      e.Text.push_back({t, Time::Zero()});
    }
    for (const std::string& t : c.thinking) {
      e.Thinking.push_back({t, Time::Zero()});
    }
    EXPECT_EQ(e.Reasoning(c.include), c.want);
  }
}

TEST(SummarizeTest, NoPromptsAndNoUsageGivesNoSummaryEvenWithToolCalls) {
  Extract e;
  e.ToolCalls = {{Time::Zero(), false, "Bash", "ls", ""}};
  EXPECT_FALSE(e.Summarize().has_value());
}

TEST(SummarizeTest, PromptsAloneGiveOnlyUserTurns) {
  Extract e;
  e.Prompts = {{"a", Time::Zero()}, {"b", Time::Zero()}};
  auto u = e.Summarize();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->UserTurns, 2);
  EXPECT_EQ(u->AssistantTurns, 0);
  EXPECT_EQ(u->InputTokens, 0);
  EXPECT_TRUE(u->Tools.empty());
  EXPECT_TRUE(u->SubagentTools.empty());
}

TEST(SummarizeTest, SplitsMainAndSideConversations) {
  Extract e;
  e.Usage = {{Time::Zero(), false, 10, 20, 30, 40},
             {Time::Zero(), true, 1, 2, 3, 4},
             {Time::Zero(), false, 100, 200, 300, 400}};
  e.ToolCalls = {{Time::Zero(), false, "Bash", "ls", ""},
                 {Time::Zero(), false, "mcp__github__search", "", ""},
                 {Time::Zero(), false, "Bash", "pwd", ""},
                 {Time::Zero(), true, "Grep", "", ""}};
  auto u = e.Summarize();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->UserTurns, 0);
  EXPECT_EQ(u->AssistantTurns, 2);
  EXPECT_EQ(u->InputTokens, 110);
  EXPECT_EQ(u->OutputTokens, 220);
  EXPECT_EQ(u->CacheReadTokens, 330);
  EXPECT_EQ(u->CacheWriteTokens, 440);
  EXPECT_EQ(u->SubagentTurns, 1);
  EXPECT_EQ(u->SubagentInputTokens, 1);
  EXPECT_EQ(u->SubagentOutputTokens, 2);
  EXPECT_EQ(u->SubagentCacheReadTokens, 3);
  EXPECT_EQ(u->SubagentCacheWriteTokens, 4);
  EXPECT_EQ(u->Tools, (std::map<std::string, int64_t>{{"Bash", 2}, {"mcp__github__search", 1}}));
  EXPECT_EQ(u->SubagentTools, (std::map<std::string, int64_t>{{"Grep", 1}}));
}

TEST(ResearchCommandsTest, ListsEveryLookUpInOrderWithItsVerdict) {
  Extract e;
  e.ToolCalls = {
      {Time::Zero(), false, "Bash", "trov show HEAD", "trov show: no session recorded for HEAD"},
      {Time::Zero(), false, "Bash", "git status", "clean"},
      {Time::Zero(), true, "Bash", "trov search flaky", "abc  fix flaky test"},
      {Time::Zero(), false, "Bash", "trov log", "• abc"},
      {Time::Zero(), false, "Bash", "trov show HEAD", ""},
      {Time::Zero(), false, "Read", "", ""},
  };
  auto got = e.ResearchCommands();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Command, "trov show HEAD");
  EXPECT_EQ(got[0].Found, std::optional<bool>(false));
  EXPECT_EQ(got[1].Command, "trov search flaky");
  EXPECT_EQ(got[1].Found, std::optional<bool>(true));
  EXPECT_EQ(got[2].Command, "trov log");
  EXPECT_EQ(got[2].Found, std::nullopt);
  EXPECT_EQ(got[3].Command, "trov show HEAD");
  EXPECT_EQ(got[3].Found, std::nullopt);
}

TEST(ResearchSubcommandTest, Vectors) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc = base::testing::LoadVectors(parser, "research_subcommand.json");
  for (simdjson::dom::element c : doc["subcommand"].get_array()) {
    std::string in = base::testing::Text(c["in"]);
    SCOPED_TRACE(in);
    std::string want = base::testing::Text(c["subcommand"]);
    EXPECT_EQ(researchSubcommand(in), want);
    EXPECT_EQ(IsResearchCommand(in), !want.empty());
  }
  for (simdjson::dom::element c : doc["found"].get_array()) {
    std::string sub = base::testing::Text(c["subcommand"]);
    std::string output = base::testing::Text(c["output"]);
    SCOPED_TRACE(sub + ": " + output);
    std::optional<bool> want;
    if (!c["found"].is_null()) {
      want = bool(c["found"]);
    }
    EXPECT_EQ(foundFromOutput(sub, output), want);
  }
}

TEST(ResearchSubcommandTest, MCPToolCalls) {
  struct Case {
    std::string_view tool;
    std::string_view sub;  // "" when the call is no look-up
  };
  const Case cases[] = {
      {"mcp__trov__search_sessions", "search"},
      {"mcp__my-history__show_session", "show"},
      {"mcp__a__b__list_sessions", "log"},
      {"mcp_trov_session_for_line", "why"},
      {"mcp__trov__coverage_stats", ""},
      {"mcp__github__search", ""},
      {"mcp__trov__research_sessions", ""},
      {"search_sessions", ""},
      {"mcp__search_sessions", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    std::string cmd = MCPLookup(c.tool, R"( {"query":"x"} )");
    EXPECT_EQ(researchSubcommand(cmd), c.sub);
    EXPECT_EQ(cmd.empty(), c.sub.empty());
  }
  EXPECT_EQ(MCPLookup("mcp__t__list_sessions", ""), "mcp__t__list_sessions {}");
  // A shell command that happens to start like a tool name is no call of it.
  EXPECT_EQ(researchSubcommand("mcp__t__show_session HEAD"), "");
  EXPECT_EQ(foundFromOutput("why", "no session recorded for this line or the earlier commits"),
            std::optional<bool>(false));
  EXPECT_EQ(foundFromOutput("why", "a.c:3: x\n\ncommit:    abc"), std::optional<bool>(true));
}

}  // namespace
}  // namespace trov::agent
