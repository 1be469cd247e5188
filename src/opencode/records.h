#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/json_read.h"

// The three kinds of OpenCode storage file, decoded from their text. Exposed
// for the fuzz targets; Load and LatestSessionForDir are the real users.
namespace trov::opencode {

struct TimeInfo {
  int64_t created = 0;
  int64_t updated = 0;
};

struct SessionRecord {
  std::string id;
  std::string directory;
  TimeInfo time;
};

struct MessageRecord {
  std::string id;
  std::string role;
  TimeInfo time;
};

struct PartRecord {
  std::string type;
  std::string text;
};

// False when the text is not JSON or a known member has the wrong type; a
// document that is null decodes to the record unchanged.
bool decodeSession(agent::JsonReader& json, std::string_view text, SessionRecord& s);
bool decodeMessage(agent::JsonReader& json, std::string_view text, MessageRecord& m);
bool decodePart(agent::JsonReader& json, std::string_view text, PartRecord& p);

}  // namespace trov::opencode
