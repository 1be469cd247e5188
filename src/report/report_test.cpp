#include "report/report.h"

#include <gtest/gtest.h>

namespace trov::report {
namespace {

TEST(CutUTF8, NeverSplitsACharacter) {
  struct Case {
    std::string_view in;
    size_t max;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\u00e9b", 2, "a"},  // é is two bytes: its first alone is dropped
      {"a\u00e9b", 3, "a\u00e9"},
      {"\U0001F600x", 3, ""},  // a four-byte character
      {"\U0001F600x", 4, "\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << c.in << " " << c.max;
  }
}

TEST(MarkdownFence, OutrunsTheLongestBacktickRun) {
  EXPECT_EQ(MarkdownFence("x"), "```\nx\n```\n\n");
  EXPECT_EQ(MarkdownFence("a ``` b\n````"), "`````\na ``` b\n````\n`````\n\n");
  EXPECT_EQ(MarkdownText("<b>&[x](y) *z*\n#1"), "&lt;b&gt;&amp;\\[x\\]\\(y\\) \\*z\\* \\#1");
}

Report reportOf(size_t commits, size_t promptBytes) {
  Report r;
  r.fromSHA = std::string(40, 'a');
  r.toSHA = std::string(40, 'b');
  for (size_t i = 0; i < commits; ++i) {
    Entry e;
    e.commit.SHA = std::string(40, 'c');
    e.commit.ShortSHA = "ccccccc";
    e.commit.Subject = "subject " + std::to_string(i);
    e.commit.Timestamp = "2025-01-01T00:00:00Z";
    e.noted = true;
    e.session = session::Session{};
    e.session->Prompt = i == 0 ? std::string(promptBytes, 'p') : "short " + std::to_string(i);
    r.entries.push_back(std::move(e));
  }
  return r;
}

// The longest field gives way first; when even short fields cannot all fit,
// the newest commits are left out, and the report says which happened.
TEST(Markdown, StaysUnderTheLimit) {
  const size_t limit = 4000;
  std::string one = Markdown(reportOf(3, 10000), limit);
  EXPECT_LT(one.size(), limit);
  EXPECT_GT(one.size(), limit - 200);
  EXPECT_NE(one.find("> Shortened to fit a 4,000-character comment"), std::string::npos);
  EXPECT_NE(one.find("```\nshort 1\n```"), std::string::npos);
  EXPECT_NE(one.find("[cut: "), std::string::npos);
  EXPECT_EQ(one.find("are not listed"), std::string::npos);

  std::string many = Markdown(reportOf(200, 10), limit);
  EXPECT_LT(many.size(), limit);
  EXPECT_NE(many.find("commits are not listed"), std::string::npos);
  EXPECT_NE(many.find("subject 0"), std::string::npos);
  EXPECT_EQ(many.find("subject 199"), std::string::npos);

  std::string fits = Markdown(reportOf(3, 100), limit);
  EXPECT_EQ(fits.find("Shortened"), std::string::npos);
}

}  // namespace
}  // namespace trov::report
