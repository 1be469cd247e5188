#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trov::agent {

// Reads the JSON of other programs' data as the readers need it. Invalid
// UTF-8 and lone surrogate escapes, which the agents do write when they cut
// text mid-character, become U+FFFD instead of losing the whole document.
//
// A parsed element, and every string view taken from it, lives until the
// next Parse on the same reader.
class JsonReader {
 public:
  // text must have simdjson::SIMDJSON_PADDING readable bytes past its end.
  std::optional<simdjson::dom::element> ParsePadded(std::string_view text);
  std::optional<simdjson::dom::element> Parse(std::string_view text);

 private:
  std::optional<simdjson::dom::element> repaired(std::string_view text);

  simdjson::dom::parser parser_;
  std::string scratch_;
};

// Member decoding into typed fields. A JSON null leaves the field as it was;
// a value of another kind is a failed decode (false) of the whole record.
bool DecodeString(simdjson::dom::element v, std::string_view& out);
bool DecodeString(simdjson::dom::element v, std::string& out);
bool DecodeBool(simdjson::dom::element v, bool& out);
// Integers only: fractions, exponents and values beyond int64 fail.
bool DecodeInt64(simdjson::dom::element v, int64_t& out);

}  // namespace trov::agent
