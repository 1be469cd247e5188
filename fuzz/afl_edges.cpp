// Edge coverage for AFL++ from GCC's own instrumentation. The fuzzing build
// compiles everything with -fsanitize-coverage=trace-pc, so each basic block
// calls this hook; the pair (previous block, this block) marks a cell of the
// map AFL++'s runtime shares with afl-fuzz, as its compiler plugins would.
#include <cstddef>
#include <cstdint>

extern "C" {

extern uint8_t* __afl_area_ptr;

namespace {

// The map is 64 KiB: the size afl-fuzz assumes when a target reports none.
constexpr uintptr_t kMapMask = (uintptr_t{1} << 16) - 1;

thread_local uintptr_t previousBlock = 0;

}  // namespace

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  // Blocks sit a few bytes apart: fold the high bits in so neighbours spread.
  uintptr_t block = ((pc >> 4) ^ (pc << 8)) & kMapMask;
  __afl_area_ptr[block ^ previousBlock]++;
  previousBlock = block >> 1;
}

}  // extern "C"
