#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken promise of the code under test: reported like a crash, so the
// fuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace trov::fuzz {

inline std::string_view Text(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace trov::fuzz
