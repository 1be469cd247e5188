#include "hooks/json_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace trov::hooks {
namespace {

const JsonHook kGrouped{.event = "PostToolUse",
                        .matcher = "Bash",
                        .grouped = true,
                        .command = "trov capture --hook --source claude",
                        .preambleKey = "",
                        .preambleValue = ""};
const JsonHook kFlat{.event = "afterShellExecution",
                     .matcher = "",
                     .grouped = false,
                     .command = "trov capture --hook --source cursor",
                     .preambleKey = "version",
                     .preambleValue = "1"};

TEST(JsonEdit, AddsBesideUnrelatedSettingsInTheFilesLayout) {
  const std::string before = "{\n    \"model\": \"opus\",\n    \"env\": {\"A\": \"1\"}\n}\n";
  auto after = AddJsonHook(before, kGrouped);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(*after,
            "{\n    \"model\": \"opus\",\n    \"env\": {\"A\": \"1\"},\n"
            "    \"hooks\": {\n"
            "        \"PostToolUse\": [\n"
            "            {\n"
            "                \"matcher\": \"Bash\",\n"
            "                \"hooks\": [\n"
            "                    {\n"
            "                        \"type\": \"command\",\n"
            "                        \"command\": \"trov capture --hook --source claude\"\n"
            "                    }\n"
            "                ]\n"
            "            }\n"
            "        ]\n"
            "    }\n"
            "}\n");
}

// Whatever the file looked like, adding then removing gives it back byte for
// byte, and a second add changes nothing.
TEST(JsonEdit, RemovingWhatWasAddedRestoresTheText) {
  struct Case {
    const char* name;
    std::string text;
    const JsonHook* hook;
  };
  const Case cases[] = {
      {"no hooks yet", "{\n  \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n}\n", &kGrouped},
      {"other events", "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": []}]\n  }\n}", &kGrouped},
      {"the event with another matcher",
       "{\"hooks\": {\"PostToolUse\": [\n  {\"matcher\": \"Edit\", \"hooks\": [{\"type\": "
       "\"command\", \"command\": \"fmt\"}]}\n]}}",
       &kGrouped},
      {"one line, no spaces", R"({"a":1,"hooks":{"Stop":[]}})", &kGrouped},
      {"tabs and CRLF",
       "{\r\n\t\"version\": 1,\r\n\t\"hooks\": {\r\n\t\t\"stop\": []\r\n\t}\r\n}\r\n", &kFlat},
      {"empty object", "{}", &kGrouped},
      {"escaped key and unicode",
       "{\n  \"\\u0068ooks\": {\"afterFileEdit\": [{\"command\": \"d\\u00e9j\\u00e0\"}]},\n  "
       "\"x\": \"\xc3\xa9\"\n}\n",
       &kFlat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = AddJsonHook(c.text, *c.hook);
    ASSERT_TRUE(added) << added.error().Message();
    ASSERT_NE(*added, c.text);
    ASSERT_TRUE(base::json::Parse(*added)) << *added;
    EXPECT_EQ(HasJsonHook(*added, *c.hook).value_or(false), true) << *added;
    EXPECT_EQ(AddJsonHook(*added, *c.hook).value_or(""), *added);
    auto removed = RemoveJsonHook(*added, *c.hook);
    ASSERT_TRUE(removed) << removed.error().Message();
    if (c.text == "{}") {
      // A document left with nothing is no file.
      EXPECT_EQ(*removed, "");
    } else {
      EXPECT_EQ(*removed, c.text) << *added;
    }
  }
}

TEST(JsonEdit, NewFileHasThePreambleAndGoesAwayWhole) {
  auto made = AddJsonHook("", kFlat);
  ASSERT_TRUE(made);
  EXPECT_EQ(
      *made,
      "{\n  \"version\": 1,\n  \"hooks\": {\n    \"afterShellExecution\": [\n      {\n"
      "        \"command\": \"trov capture --hook --source cursor\"\n      }\n    ]\n  }\n}\n");
  EXPECT_EQ(RemoveJsonHook(*made, kFlat).value_or("?"), "");
}

TEST(JsonEdit, RemovesOnlyOurCommandFromAGroupSomeoneAddedTo) {
  const std::string text = R"({"hooks": {"PostToolUse": [{"matcher": "Bash", "hooks": [
    {"type": "command", "command": "trov capture --hook --source claude"},
    {"type": "command", "command": "lint"}]}]}})";
  auto removed = RemoveJsonHook(text, kGrouped);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, R"({"hooks": {"PostToolUse": [{"matcher": "Bash", "hooks": [
    {"type": "command", "command": "lint"}]}]}})");
  // Nothing of ours: the text as it was, empty lists of others' included.
  const std::string others = R"({"hooks": {"PostToolUse": []}})";
  EXPECT_EQ(RemoveJsonHook(others, kGrouped).value_or("?"), others);
}

TEST(JsonEdit, RefusesWhatItCannotEditSafely) {
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"{\"a\": 1,}", "not valid JSON"},
      {"// comment\n{}", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"hooks": []})", "its \"hooks\" member is not an object"},
      {R"({"hooks": {"PostToolUse": {}}})", "its \"hooks\".\"PostToolUse\" member is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto r : {AddJsonHook(c.text, kGrouped), RemoveJsonHook(c.text, kGrouped)}) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Message().starts_with(c.err)) << r.error().Message();
    }
  }
}

}  // namespace
}  // namespace trov::hooks
