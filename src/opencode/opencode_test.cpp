#include "opencode/opencode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/test_support.h"

namespace trov::opencode {
namespace {

using agent::testing::ScopedEnv;
using agent::testing::TempDir;

TEST(DefaultStoreTest, EmptyDataHomeCountsAsUnset) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/");
    EXPECT_EQ(DefaultStore().value_or("?"), "/data/opencode/storage");
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv xdg("XDG_DATA_HOME", unset);
    EXPECT_EQ(DefaultStore().value_or("?"), "/home/u/.local/share/opencode/storage");
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_FALSE(DefaultStore().has_value());
  }
}

class StoreTest : public ::testing::Test {
 protected:
  std::string store() const { return dir_.Path() + "/storage"; }

  void session(const std::string& rel, const std::string& json) {
    dir_.Write("storage/session/" + rel, json);
  }
  void message(const std::string& session, const std::string& id, const std::string& role,
               int64_t created) {
    dir_.Write("storage/message/" + session + "/" + id + ".json",
               R"({"id":")" + id + R"(","role":")" + role + R"(","time":{"created":)" +
                   std::to_string(created) + "}}");
  }
  void part(const std::string& msg, const std::string& file, const std::string& type,
            const std::string& text) {
    dir_.Write("storage/part/" + msg + "/" + file,
               R"({"type":")" + type + R"(","text":")" + text + R"("})");
  }

  TempDir dir_;
};

TEST_F(StoreTest, LatestSessionMatchesParentSubdirectoryAndRepositoryButNoSibling) {
  // Times rise from a to f; each case adds one session and checks the winner.
  struct Case {
    const char* file;
    const char* directory;
    int64_t updated;
    int64_t created;
    const char* want;
  };
  const Case cases[] = {
      {"p1/a.json", "/src/app", 100, 0, "a"},
      {"p1/b.json", "/src/app/web", 200, 0, "b"},
      {"p2/c.json", "/src", 0, 300, "c"},  // no update time: the creation time competes
      {"p2/d.json", "/src/application", 400, 0, "c"},
      {"p2/e.json", "", 500, 0, "c"},  // no directory: takes no part
      {"p2/f.json", "/elsewhere", 600, 0, "c"},
      {"p0/g.json", "/src/app", 300, 0, "g"},  // equal time, listed first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string id = std::string(c.file).substr(3, 1);
    session(c.file, R"({"id":")" + id + R"(","directory":")" + c.directory +
                        R"(","time":{"created":)" + std::to_string(c.created) + R"(,"updated":)" +
                        std::to_string(c.updated) + "}}");
    EXPECT_EQ(LatestSessionForDir(store(), "/src/app").value_or("?"), c.want);
  }
}

TEST_F(StoreTest, UnreadableSessionsArePassedOverAndNoMatchIsAnError) {
  session("p/a.json", R"({"id":"a","directory":"/src/app","time":{"updated":10}})");
  session("p/b.json", R"({"id":"b","directory":"/src/app","time":{"updated":"20"}})");
  session("p/c.json", R"({"id":"c","directory":"/src/app","title":5,"time":{"updated":30}})");
  session("p/d.json", "not json");
  session("p/e.json", R"({"id":"e","directory":"/src/app","time":{"updated":40.5}})");
  EXPECT_EQ(LatestSessionForDir(store(), "/src/app").value_or("?"), "a");

  auto none = LatestSessionForDir(store(), "/src/other/");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no OpenCode session found for /src/other/");

  auto bad = LatestSessionForDir(dir_.Path() + "/[store", "/src/app");
  EXPECT_FALSE(bad.has_value());
}

TEST_F(StoreTest, SymbolicLinksMatchTheirTargetsBothWays) {
  std::filesystem::create_directories(dir_.Path() + "/real/repo");
  std::filesystem::create_directory_symlink(dir_.Path() + "/real/repo", dir_.Path() + "/link");
  session("p/a.json",
          R"({"id":"a","directory":")" + dir_.Path() + R"(/real/repo","time":{"updated":1}})");
  EXPECT_EQ(LatestSessionForDir(store(), dir_.Path() + "/link").value_or("?"), "a");
  session("p/b.json",
          R"({"id":"b","directory":")" + dir_.Path() + R"(/link/","time":{"updated":2}})");
  EXPECT_EQ(LatestSessionForDir(store(), dir_.Path() + "/real/repo").value_or("?"), "b");
}

TEST_F(StoreTest, LoadOrdersMessagesByCreationThenIDAndSortsParts) {
  message("s1", "m_b", "user", 2000);  // same millisecond as m_a: the id decides
  message("s1", "m_a", "assistant", 2000);
  message("s1", "m_0", "user", 3000);
  message("s1", "m_z", "user", 1000);
  message("s1", "m_nopart", "user", 1500);
  dir_.Write("storage/message/s1/broken.json", R"({"id":"m_x","role":7})");
  part("m_z", "p1.json", "text", " first prompt ");
  part("m_z", "p2.json", "reasoning", "user reasoning is dropped");
  part("m_a", "p2.json", "text", "answer");
  part("m_a", "p1.json", "reasoning", "thought");
  part("m_a", "p3.json", "tool", "tool output");
  part("m_a", "p4.json", "text", "  \\n ");
  part("m_b", "p1.json", "text", "second");
  part("m_b", "p2.json", "text", "third, same message");
  part("m_0", "p1.json", "text", "last");
  dir_.Write("storage/part/m_0/p2.json", R"({"type":"text","text":["x"]})");

  auto e = Load(store(), "s1");
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(e->SessionID, "s1");
  EXPECT_EQ(agent::Texts(e->Prompts),
            (std::vector<std::string>{"first prompt", "second", "third, same message", "last"}));
  EXPECT_EQ(agent::Texts(e->Text), std::vector<std::string>{"answer"});
  EXPECT_EQ(agent::Texts(e->Thinking), std::vector<std::string>{"thought"});
  EXPECT_TRUE(e->Usage.empty());
  EXPECT_TRUE(e->ToolCalls.empty());
  ASSERT_EQ(e->Prompts.size(), 4u);
  EXPECT_EQ(e->Prompts[0].Time.sec, 1);
  EXPECT_EQ(e->Prompts[1].Time.sec, 2);
  EXPECT_EQ(e->Prompts[2].Time.sec, 2);
  EXPECT_EQ(e->Prompts[3].Time.sec, 3);
}

TEST_F(StoreTest, LoadWithoutMessagesIsAnError) {
  auto e = Load(store(), "nope");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Message(), "no messages for OpenCode session nope under " + store());

  // Messages without usable parts still load.
  message("s2", "m1", "user", 1);
  auto empty = Load(store(), "s2");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Prompts.empty());
}

// Ids come from OpenCode's files: one must never reach a folder it does not name.
TEST_F(StoreTest, IdsNameOneFolderAndNothingElse) {
  message("s1", "m1", "user", 1);
  part("m1", "p1.json", "text", "mine");
  part("other", "p1.json", "text", "someone else's");
  dir_.Write("storage/message/s1/star.json", R"({"id":"*","role":"user","time":{"created":2}})");
  dir_.Write("storage/message/s1/up.json",
             R"({"id":"../part/other","role":"user","time":{"created":3}})");
  auto ex = Load(store(), "s1");
  ASSERT_TRUE(ex.has_value()) << ex.error().Message();
  EXPECT_EQ(agent::Texts(ex->Prompts), std::vector<std::string>{"mine"});

  for (const char* id : {"../message/s1", "*", ".."}) {
    SCOPED_TRACE(id);
    auto e = Load(store(), id);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(),
              "no messages for OpenCode session " + std::string(id) + " under " + store());
  }
}

}  // namespace
}  // namespace trov::opencode
