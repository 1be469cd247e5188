#include "opencode/opencode.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/json_read.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "opencode/records.h"

namespace trov::opencode {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// A message as held while loading: its record and the file it came from.
struct Msg {
  MessageRecord rec;
  std::string path;
};

bool decodeTime(element v, TimeInfo& t) {
  return agent::DecodeObject(v, [&](std::string_view key, element value) {
    if (key == "created") {
      return agent::DecodeInt64(value, t.created);
    }
    if (key == "updated") {
      return agent::DecodeInt64(value, t.updated);
    }
    return true;
  });
}

// Decodes a document member by member; any member of the wrong JSON type
// fails the record.
template <class Member>
bool decodeJSON(agent::JsonReader& json, std::string_view text, Member&& member) {
  auto doc = json.Parse(text);
  return doc && agent::DecodeObject(*doc, std::forward<Member>(member));
}

template <class Record>
bool readRecord(agent::JsonReader& json, const std::string& path, Record& r,
                bool (*decode)(agent::JsonReader&, std::string_view, Record&)) {
  auto data = base::ReadFile(path);
  if (!data) {
    return false;
  }
  return decode(json, *data, r);
}

}  // namespace

bool decodeSession(agent::JsonReader& json, std::string_view text, SessionRecord& s) {
  return decodeJSON(json, text, [&s](std::string_view key, element value) {
    std::string title;
    if (key == "id") {
      return agent::DecodeString(value, s.id);
    }
    if (key == "directory") {
      return agent::DecodeString(value, s.directory);
    }
    if (key == "title") {
      return agent::DecodeString(value, title);
    }
    if (key == "time") {
      return decodeTime(value, s.time);
    }
    return true;
  });
}

bool decodeMessage(agent::JsonReader& json, std::string_view text, MessageRecord& m) {
  return decodeJSON(json, text, [&m](std::string_view key, element value) {
    if (key == "id") {
      return agent::DecodeString(value, m.id);
    }
    if (key == "role") {
      return agent::DecodeString(value, m.role);
    }
    if (key == "time") {
      return decodeTime(value, m.time);
    }
    return true;
  });
}

bool decodePart(agent::JsonReader& json, std::string_view text, PartRecord& p) {
  return decodeJSON(json, text, [&p](std::string_view key, element value) {
    if (key == "type") {
      return agent::DecodeString(value, p.type);
    }
    if (key == "text") {
      return agent::DecodeString(value, p.text);
    }
    return true;
  });
}

Result<std::string> DefaultStore() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else {
    auto home = base::HomeDir();
    if (!home) {
      return Fail(home.error());
    }
    base = base::JoinPath(base::JoinPath(*home, ".local"), "share");
  }
  return base::JoinPath(base::JoinPath(base, "opencode"), "storage");
}

Result<std::string> LatestSessionForDir(const std::string& store, const std::string& dir) {
  const std::string want = base::ResolveClean(dir);
  auto files =
      base::Glob(base::JoinPath(base::JoinPath(base::JoinPath(store, "session"), "*"), "*.json"));
  if (!files) {
    return Fail(files.error());
  }
  agent::JsonReader json;
  int64_t bestTime = -1;
  std::string bestID;
  for (const std::string& file : *files) {
    SessionRecord s;
    if (!readRecord(json, file, s, decodeSession)) {
      continue;
    }
    // A session without a directory would match every absolute directory
    // (all of them lie below "/"), so it takes no part in the search.
    if (s.directory.empty()) {
      continue;
    }
    if (!base::DirMatches(base::ResolveClean(s.directory), want)) {
      continue;
    }
    int64_t t = s.time.updated != 0 ? s.time.updated : s.time.created;
    if (t > bestTime) {
      bestTime = t;
      bestID = s.id;
    }
  }
  if (bestID.empty()) {
    return Fail(Errorf("no OpenCode session found for {}", dir));
  }
  return bestID;
}

namespace {

// Session and message ids come from OpenCode's files and name one folder
// below the store each: an id that would climb out of it, or whose pattern
// characters would match other folders, names nothing.
std::optional<std::string> pathElement(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace

Result<agent::Extract> Load(const std::string& store, const std::string& sessionID) {
  agent::Extract out;
  out.SessionID = sessionID;
  std::optional<std::string> sessionDir = pathElement(sessionID);
  Result<std::vector<std::string>> files = std::vector<std::string>{};
  if (sessionDir) {
    files = base::Glob(
        base::JoinPath(base::JoinPath(base::JoinPath(store, "message"), *sessionDir), "*.json"));
  }
  if (!files) {
    return Fail(files.error());
  }
  if (files->empty()) {
    return Fail(Errorf("no messages for OpenCode session {} under {}", sessionID, store));
  }
  agent::JsonReader json;
  std::vector<Msg> msgs;
  msgs.reserve(files->size());
  for (std::string& file : *files) {
    MessageRecord rec;
    if (readRecord(json, file, rec, decodeMessage)) {
      msgs.push_back(Msg{std::move(rec), std::move(file)});
    }
  }
  // File names say nothing about order; creation times do, and ids settle
  // messages created in the same millisecond.
  std::stable_sort(msgs.begin(), msgs.end(), [](const Msg& a, const Msg& b) {
    if (a.rec.time.created != b.rec.time.created) {
      return a.rec.time.created < b.rec.time.created;
    }
    return a.rec.id < b.rec.id;
  });
  for (const Msg& m : msgs) {
    const base::Time t = base::Time::UnixMilliLocal(m.rec.time.created);
    std::optional<std::string> messageDir = pathElement(m.rec.id);
    if (!messageDir) {
      continue;
    }
    auto parts = base::Glob(
        base::JoinPath(base::JoinPath(base::JoinPath(store, "part"), *messageDir), "*.json"));
    if (!parts) {
      continue;
    }
    std::sort(parts->begin(), parts->end());
    for (const std::string& file : *parts) {
      PartRecord p;
      if (!readRecord(json, file, p, decodePart)) {
        continue;
      }
      std::string_view text = base::TrimSpace(p.text);
      if (text.empty()) {
        continue;
      }
      std::vector<agent::Item>* list = nullptr;
      if (m.rec.role == "user" && p.type == "text") {
        list = &out.Prompts;
      } else if (m.rec.role == "assistant" && p.type == "text") {
        list = &out.Text;
      } else if (m.rec.role == "assistant" && p.type == "reasoning") {
        list = &out.Thinking;
      }
      if (list != nullptr) {
        list->push_back(agent::Item{std::string(text), t});
      }
    }
  }
  return out;
}

}  // namespace trov::opencode
