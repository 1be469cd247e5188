#include "cursor/cursor.h"

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <vector>

#include "agent/json_read.h"
#include "base/path.h"
#include "base/text.h"
#include "cursor/pick.h"

namespace trov::cursor {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

struct CloseDB {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// A database opened read-only. A file that cannot be opened is reported by
// the first query, where each caller has its own words for it.
struct DB {
  std::unique_ptr<sqlite3, CloseDB> handle;
  std::optional<Error> openError;
};

// Every byte outside the unreserved set is escaped, so "?", "#" and "%" in a
// path name that very file instead of starting a query or an escape, and an
// absolute path gets an empty authority so a leading "//" is no host name.
std::string fileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  if (!path.empty() && path[0] == '/') {
    uri += "//";
  }
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '~' || c == '-';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  uri += "?mode=ro";
  return uri;
}

Result<DB> openReadOnly(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(fileURI(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  DB db;
  db.handle.reset(raw);
  if (raw == nullptr) {
    return Fail(Errorf("cursor: opening {}: {}", path, sqlite3_errstr(rc)));
  }
  if (rc != SQLITE_OK) {
    db.openError = Error(sqlite3_errmsg(raw));
    db.handle.reset();
  }
  return db;
}

// The value of the first row with key in table (one of the fixed table
// names), as raw bytes.
Result<std::string> getValue(const DB& db, std::string_view table, const std::string& key) {
  if (db.openError) {
    return Fail(*db.openError);
  }
  std::string sql = "SELECT value FROM ";
  sql += table;
  sql += " WHERE key = ?";
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.handle.get(), sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, Finalize> st(raw);
  if (rc != SQLITE_OK) {
    return Fail(Error(sqlite3_errmsg(db.handle.get())));
  }
  sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) {
    return Fail(Error("no rows in result set"));
  }
  if (rc != SQLITE_ROW) {
    return Fail(Error(sqlite3_errmsg(db.handle.get())));
  }
  const void* bytes = sqlite3_column_blob(st.get(), 0);
  int n = sqlite3_column_bytes(st.get(), 0);
  if (bytes == nullptr || n <= 0) {
    return std::string();
  }
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(n));
}

struct Composer {
  std::string id;
  int64_t time = -1;
};

Result<Composer> latestComposerInDB(agent::JsonReader& json, const std::string& path) {
  auto db = openReadOnly(path);
  if (!db) {
    return Fail(db.error());
  }
  auto value = getValue(*db, "ItemTable", "composer.composerData");
  if (!value) {
    return Fail(value.error());
  }
  auto doc = json.Parse(*value);
  object obj;
  if (!doc || doc->get_object().get(obj) != simdjson::SUCCESS) {
    return Fail(Errorf("cursor: decoding composer data in {}", path));
  }
  std::optional<element> all = pickAny(obj, {"allComposers"});
  array composers;
  Composer best;
  if (all && all->get_array().get(composers) == simdjson::SUCCESS) {
    // Equal times keep the earlier summary.
    for (element item : composers) {
      object c;
      if (item.get_object().get(c) != simdjson::SUCCESS) {
        continue;
      }
      std::string_view id = pickString(c, {"composerId", "id"});
      if (id.empty()) {
        continue;
      }
      int64_t t = pickInt64(c, {"lastUpdatedAt", "updatedAt", "createdAt"});
      if (t > best.time) {
        best.time = t;
        best.id = id;
      }
    }
  }
  if (best.id.empty()) {
    return Fail(Errorf("cursor: no conversations in {}", path));
  }
  return best;
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<std::string> DefaultUserDir() {
  auto home = base::HomeDir();
  if (!home) {
    return Fail(home.error());
  }
  return base::JoinPath(base::JoinPath(base::JoinPath(*home, ".config"), "Cursor"), "User");
}

Result<std::string> DefaultGlobalDB() {
  auto user = DefaultUserDir();
  if (!user) {
    return Fail(user.error());
  }
  return base::JoinPath(base::JoinPath(*user, "globalStorage"), "state.vscdb");
}

Result<std::string> DefaultWorkspaceStorageDir() {
  auto user = DefaultUserDir();
  if (!user) {
    return Fail(user.error());
  }
  return base::JoinPath(*user, "workspaceStorage");
}

Result<std::string> LatestConversationForDir(const std::string& workspaceStorageDir,
                                             const std::string& dir) {
  const std::string want = base::ResolveClean(dir);
  auto files =
      base::Glob(base::JoinPath(base::JoinPath(workspaceStorageDir, "*"), "workspace.json"));
  if (!files) {
    return Fail(files.error());
  }
  agent::JsonReader json;
  Composer best;
  for (const std::string& file : *files) {
    auto data = base::ReadFile(file);
    if (!data) {
      continue;
    }
    auto doc = json.Parse(*data);
    if (!doc) {
      continue;
    }
    std::string folder;
    object obj;
    if (doc->get_object().get(obj) == simdjson::SUCCESS) {
      bool ok = true;
      for (auto [key, value] : obj) {
        if (key == "folder" && !agent::DecodeString(value, folder)) {
          ok = false;
        }
      }
      if (!ok) {
        continue;
      }
    } else if (!doc->is_null()) {
      continue;
    }
    std::string path = folderPath(folder);
    if (path.empty()) {
      continue;
    }
    if (!base::DirMatches(base::ResolveClean(path), want)) {
      continue;
    }
    auto c = latestComposerInDB(json, base::JoinPath(dirName(file), "state.vscdb"));
    if (!c) {
      continue;
    }
    // Workspaces are listed by name, so of two equal times the first name wins.
    if (c->time > best.time) {
      best = std::move(*c);
    }
  }
  if (best.id.empty()) {
    return Fail(Errorf("no Cursor conversation found for {}", dir));
  }
  return best.id;
}

Result<agent::Extract> Load(const std::string& globalDB, const std::string& conversationID) {
  auto db = openReadOnly(globalDB);
  if (!db) {
    return Fail(db.error());
  }
  auto value = getValue(*db, "cursorDiskKV", "composerData:" + conversationID);
  if (!value) {
    return Fail(Wrapf(value.error(), "cursor: no conversation {} in {}: {}", conversationID,
                      globalDB, value.error().Message()));
  }
  agent::JsonReader json;
  auto doc = json.Parse(*value);
  object conv;
  if (!doc) {
    return Fail(Errorf("cursor: decoding conversation {}: invalid JSON", conversationID));
  }
  if (doc->get_object().get(conv) != simdjson::SUCCESS) {
    return Fail(Errorf("cursor: decoding conversation {}: not a JSON object", conversationID));
  }
  const base::Time convTime = timeFromAny(pickAny(conv, {"lastUpdatedAt", "createdAt"}));

  // Every message is its own parse, which ends the life of this document:
  // the ids are copied out first.
  std::vector<std::string> ids;
  std::optional<element> headers = pickAny(conv, {"fullConversationHeadersOnly"});
  array list;
  if (headers && headers->get_array().get(list) == simdjson::SUCCESS) {
    for (element h : list) {
      object header;
      if (h.get_object().get(header) != simdjson::SUCCESS) {
        continue;
      }
      std::string_view id = pickString(header, {"bubbleId", "id"});
      if (!id.empty()) {
        ids.emplace_back(id);
      }
    }
  }

  agent::Extract out;
  out.SessionID = conversationID;
  for (const std::string& id : ids) {
    auto row = getValue(*db, "cursorDiskKV", "bubbleId:" + conversationID + ":" + id);
    if (!row) {
      continue;
    }
    auto bubble = json.Parse(*row);
    object msg;
    if (!bubble || bubble->get_object().get(msg) != simdjson::SUCCESS) {
      continue;
    }
    std::string_view text = base::TrimSpace(pickString(msg, {"text", "richText"}));
    if (text.empty()) {
      continue;
    }
    base::Time t = timeFromAny(pickAny(msg, {"createdAt", "timestamp"}));
    if (t.IsZero()) {
      t = convTime;
    }
    int64_t kind = pickInt64(msg, {"type"});
    if (kind == 1) {
      out.Prompts.push_back(agent::Item{std::string(text), t});
    } else if (kind == 2) {
      out.Text.push_back(agent::Item{std::string(text), t});
    }
  }
  return out;
}

}  // namespace trov::cursor
