#include "cursor/cursor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/test_support.h"
#include "cursor/pick.h"

namespace trov::cursor {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScopedEnv;
using agent::testing::TempDir;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Creates a key/value database the way Cursor lays them out.
void makeDB(const std::string& path, const std::string& table, const Rows& rows) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (key TEXT UNIQUE, value BLOB)";
  ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
  for (const auto& [key, value] : rows) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

class PickTest : public ::testing::Test {
 protected:
  simdjson::dom::object obj(const std::string& json) {
    simdjson::dom::object o;
    EXPECT_EQ(parser_.parse(json).get(o), simdjson::SUCCESS) << json;
    return o;
  }
  simdjson::dom::parser parser_;
};

TEST_F(PickTest, PickStringTakesTheFirstStringEvenWhenEmpty) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"composerId":"","id":"x"})", ""},
      {R"({"composerId":5,"id":"x"})", "x"},
      {R"({"composerId":null,"id":"x"})", "x"},
      {R"({"id":"x","composerId":"c"})", "c"},
      {R"({"composerId":"a","composerId":"b"})", "b"},  // the later duplicate, as in a map
      {R"({"other":"x"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(pickString(obj(c.json), {"composerId", "id"}), c.want);
  }
}

TEST_F(PickTest, PickInt64AndTimeFromAny) {
  struct Case {
    const char* json;
    int64_t wantInt;
    std::optional<int64_t> wantMillis;  // absent: the zero time
  };
  const Case cases[] = {
      {R"({"a":1700000000123})", 1700000000123, 1700000000123},
      {R"({"a":"1700000000123"})", 1700000000123, 1700000000123},
      {R"({"a":"+42"})", 42, 42},
      {R"({"a":1700000000123.9})", 1700000000123, 1700000000123},
      {R"({"a":-1.9})", -1, -1},
      {R"({"a":0})", 0, 0},  // the epoch is a time
      {R"({"a":null,"b":5})", 0, std::nullopt},
      {R"({"b":5})", 5, 5},
      {R"({"a":"2025-03-07"})", 0, std::nullopt},
      {R"({"a":" 5"})", 0, std::nullopt},
      {R"({"a":"99999999999999999999"})", 0, std::nullopt},
      {R"({"a":true})", 0, std::nullopt},
      {R"({"a":{"ms":5}})", 0, std::nullopt},
      {R"({})", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(pickInt64(obj(c.json), {"a", "b"}), c.wantInt);
    base::Time t = timeFromAny(pickAny(obj(c.json), {"a", "b"}));
    if (c.wantMillis) {
      EXPECT_FALSE(t.IsZero());
      EXPECT_EQ(t.sec * 1000 + t.nsec / 1000000, *c.wantMillis);
    } else {
      EXPECT_TRUE(t.IsZero());
    }
  }
}

TEST(FolderPathTest, OnlyFileURIsGiveAPath) {
  struct Case {
    const char* folder;
    const char* want;
  };
  const Case cases[] = {
      {"file:///home/u/app", "/home/u/app"},
      {"file:///home/u/my%20app%23two", "/home/u/my app#two"},
      {"FILE:///x", "/x"},
      {"file:/x/y", "/x/y"},
      {"file://server/share/x", "/share/x"},
      {"file:///", "/"},
      {"file://server", ""},
      {"vscode-remote://ssh-remote%2Bhost/home/u/app", ""},
      {"/home/u/app", ""},
      {"file:relative/x", ""},
      {"file:///bad%zz", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(folderPath(c.folder), c.want);
  }
}

TEST(DefaultsTest, FollowHome) {
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(DefaultUserDir().value_or("?"), "/home/u/.config/Cursor/User");
  EXPECT_EQ(DefaultGlobalDB().value_or("?"),
            "/home/u/.config/Cursor/User/globalStorage/state.vscdb");
  EXPECT_EQ(DefaultWorkspaceStorageDir().value_or("?"),
            "/home/u/.config/Cursor/User/workspaceStorage");
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_FALSE(DefaultGlobalDB().has_value());
}

class WorkspaceTest : public ::testing::Test {
 protected:
  std::string storage() const { return dir_.Path() + "/ws"; }

  void workspace(const std::string& name, const std::string& workspaceJSON,
                 const std::string& composers) {
    dir_.Write("ws/" + name + "/workspace.json", workspaceJSON);
    makeDB(storage() + "/" + name + "/state.vscdb", "ItemTable",
           {{"composer.composerData", composers}});
  }
  void folder(const std::string& name, const std::string& dir, const std::string& id,
              int64_t time) {
    workspace(name, R"({"folder":"file://)" + dir + R"("})",
              R"({"allComposers":[{"composerId":")" + id + R"(","lastUpdatedAt":)" +
                  std::to_string(time) + "}]}");
  }

  TempDir dir_;
};

TEST_F(WorkspaceTest, NewestConversationAmongMatchingWorkspaces) {
  folder("w1", "/src/app", "self", 100);
  folder("w2", "/src", "parent", 200);
  folder("w3", "/src/app/web", "sub", 300);
  folder("w4", "/src/application", "sibling", 900);
  workspace("w5", R"({"folder":"vscode-remote://ssh-remote%2Bh/src/app"})",
            R"({"allComposers":[{"composerId":"remote","lastUpdatedAt":900}]})");
  workspace("w6", R"({"workspace":"file:///src/app/x.code-workspace"})",
            R"({"allComposers":[{"composerId":"multi","lastUpdatedAt":900}]})");
  workspace("w7", R"({"folder":7})",
            R"({"allComposers":[{"composerId":"bad","lastUpdatedAt":900}]})");
  dir_.Write("ws/w8/workspace.json", R"({"folder":"file:///src/app"})");  // no database
  EXPECT_EQ(LatestConversationForDir(storage(), "/src/app").value_or("?"), "sub");

  auto none = LatestConversationForDir(storage(), "/srv//x");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no Cursor conversation found for /srv//x");
}

TEST_F(WorkspaceTest, SummaryRules) {
  // In one workspace: equal times keep the first summary, negative times never
  // win, an empty "composerId" hides "id", null "lastUpdatedAt" counts as 0.
  workspace("w1", R"({"folder":"file:///src/app"})", R"({"allComposers":[
      "not an object",
      {"composerId":"","id":"hidden","lastUpdatedAt":999},
      {"id":"first","updatedAt":"50"},
      {"composerId":"second","lastUpdatedAt":50},
      {"composerId":"negative","createdAt":-5}]})");
  EXPECT_EQ(LatestConversationForDir(storage(), "/src/app").value_or("?"), "first");

  // Equal best times across workspaces: the directory name sorting first wins.
  folder("w0", "/src/app", "earlier-dir", 50);
  EXPECT_EQ(LatestConversationForDir(storage(), "/src/app").value_or("?"), "earlier-dir");
}

TEST_F(WorkspaceTest, TimelessSummaryIsChosenWhenNothingIsLater) {
  workspace("w1", R"({"folder":"file:///src/app"})",
            R"({"allComposers":[{"composerId":"neg","lastUpdatedAt":-1},
                {"composerId":"timeless","lastUpdatedAt":null,"createdAt":77}]})");
  EXPECT_EQ(LatestConversationForDir(storage(), "/src/app").value_or("?"), "timeless");
}

TEST_F(WorkspaceTest, SymbolicLinksMatchTheirTargetsBothWays) {
  fs::create_directories(dir_.Path() + "/real/repo");
  fs::create_directory_symlink(dir_.Path() + "/real/repo", dir_.Path() + "/link");
  folder("w1", dir_.Path() + "/real/repo", "via-target", 1);
  EXPECT_EQ(LatestConversationForDir(storage(), dir_.Path() + "/link").value_or("?"), "via-target");
  folder("w2", dir_.Path() + "/link", "via-link", 2);
  EXPECT_EQ(LatestConversationForDir(storage(), dir_.Path() + "/real/repo").value_or("?"),
            "via-link");
}

class LoadTest : public ::testing::Test {
 protected:
  std::string db() const { return dir_.Path() + "/global/state.vscdb"; }
  TempDir dir_;
};

TEST_F(LoadTest, MessagesInHeaderOrderWithTheirKindsAndTimes) {
  makeDB(db(), "cursorDiskKV",
         {
             {"composerData:c1", R"({"lastUpdatedAt":null,"createdAt":1,
                 "fullConversationHeadersOnly":[
                   {"bubbleId":"b1"},{"id":"b2"},{"bubbleId":"","id":"skipped"},"x",
                   {"bubbleId":"missing"},{"bubbleId":"b3"},{"bubbleId":"b4"},
                   {"bubbleId":"b5"},{"bubbleId":"b6"},{"bubbleId":"b7"},{"bubbleId":"b8"}]})"},
             {"composerData:c2", R"({"createdAt":"5000","fullConversationHeadersOnly":[
                   {"bubbleId":"b1"}]})"},
             {"bubbleId:c1:b1", R"({"type":1,"text":"  first prompt ","createdAt":2000})"},
             {"bubbleId:c1:b2", R"({"type":"2","richText":"reply","timestamp":"3000"})"},
             {"bubbleId:c1:skipped", R"({"type":1,"text":"never read"})"},
             {"bubbleId:c1:b3", R"({"type":1,"text":"","richText":"hidden by empty text"})"},
             {"bubbleId:c1:b4", "not json"},
             {"bubbleId:c1:b5", R"({"type":3,"text":"other kind"})"},
             {"bubbleId:c1:b6", R"({"type":1,"text":"at the epoch","createdAt":0})"},
             {"bubbleId:c1:b7", R"({"type":2.9,"text":"kind truncates to 2","createdAt":"x"})"},
             {"bubbleId:c1:b8", R"({"type":1,"text":{"root":"rich"}})"},
             {"bubbleId:c2:b1", R"({"type":1,"text":"undated"})"},
         });
  auto e = Load(db(), "c1");
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(e->SessionID, "c1");
  EXPECT_EQ(agent::Texts(e->Prompts), (std::vector<std::string>{"first prompt", "at the epoch"}));
  EXPECT_EQ(agent::Texts(e->Text), (std::vector<std::string>{"reply", "kind truncates to 2"}));
  ASSERT_EQ(e->Prompts.size(), 2u);
  EXPECT_EQ(e->Prompts[0].Time.sec, 2);
  EXPECT_EQ(e->Prompts[1].Time.sec, 0);
  EXPECT_FALSE(e->Prompts[1].Time.IsZero());
  EXPECT_EQ(e->Text[0].Time.sec, 3);
  // A null conversation time stops the search, so the fallback is no time.
  EXPECT_TRUE(e->Text[1].Time.IsZero());

  auto c2 = Load(db(), "c2");
  ASSERT_TRUE(c2.has_value());
  ASSERT_EQ(c2->Prompts.size(), 1u);
  EXPECT_EQ(c2->Prompts[0].Time.sec, 5);
}

TEST_F(LoadTest, Failures) {
  makeDB(db(), "cursorDiskKV", {{"composerData:arr", "[1]"}, {"composerData:bad", "{"}});
  dir_.Write("plain.txt", "this is not a database, but it is long enough to have a header....");
  const std::string missing = dir_.Path() + "/none/state.vscdb";
  struct Case {
    std::string path;
    std::string id;
    std::string prefix;
  };
  const Case cases[] = {
      {db(), "nope", "cursor: no conversation nope in " + db() + ": "},
      {missing, "c1", "cursor: no conversation c1 in " + missing + ": "},
      {dir_.Path() + "/plain.txt", "c1",
       "cursor: no conversation c1 in " + dir_.Path() + "/plain.txt: "},
      {db(), "arr", "cursor: decoding conversation arr: "},
      {db(), "bad", "cursor: decoding conversation bad: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.id);
    auto e = Load(c.path, c.id);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message().substr(0, c.prefix.size()), c.prefix) << e.error().Message();
  }
  EXPECT_FALSE(fs::exists(dir_.Path() + "/none"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LoadTest, PathsWithURICharactersOpenThatVeryFile) {
  // Unescaped, "?" would start the URI's query, "#" its fragment and "%20" an
  // escape, each naming another file.
  const std::string odd = dir_.Path() + "/a?mode=rwc#x%20y/state.vscdb";
  makeDB(odd, "cursorDiskKV",
         {{"composerData:c", R"({"fullConversationHeadersOnly":[{"bubbleId":"b"}]})"},
          {"bubbleId:c:b", R"({"type":1,"text":"found"})"}});
  auto e = Load(odd, "c");
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(agent::Texts(e->Prompts), std::vector<std::string>{"found"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  // A missing file whose name could switch the mode to read-write is still
  // never created.
  auto none = Load(dir_.Path() + "/b?mode=rwc", "c");
  ASSERT_FALSE(none.has_value());
  EXPECT_FALSE(fs::exists(dir_.Path() + "/b"));
  EXPECT_FALSE(fs::exists(dir_.Path() + "/b?mode=rwc"));
}

}  // namespace
}  // namespace trov::cursor
