#pragma once

// Reading the reference vectors in tests/vectors from unit tests.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>

namespace trov::base::testing {

// The parsed file; the returned element lives as long as parser does.
inline simdjson::dom::element LoadVectors(simdjson::dom::parser& parser, std::string_view name) {
  std::string path = std::string(TROV_VECTORS_DIR) + "/" + std::string(name);
  simdjson::dom::element doc;
  auto err = parser.load(path).get(doc);
  EXPECT_EQ(err, simdjson::SUCCESS) << path << ": " << simdjson::error_message(err);
  return doc;
}

// An array of byte values, the vectors' spelling of text that may not be UTF-8.
inline std::string Bytes(simdjson::dom::element el) {
  std::string out;
  for (simdjson::dom::element b : el.get_array()) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(int64_t(b))));
  }
  return out;
}

inline std::string Text(simdjson::dom::element el) { return std::string(std::string_view(el)); }

}  // namespace trov::base::testing
