#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace trov::base {

// Calls fn(i) once for every i in [0, n), in one contiguous slice per core,
// and returns when every call has. fn runs on several threads at once, so it
// may only write what belongs to its i.
template <class Fn>
void ParallelFor(size_t n, Fn&& fn) {
  // A thread costs more than a few small items of work.
  constexpr size_t kMinSlice = 64;
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t slices = std::clamp<size_t>(n / kMinSlice, 1, cores);
  size_t per = (n + slices - 1) / slices;
  auto run = [&fn, n](size_t begin, size_t end) {
    for (size_t i = begin; i < std::min(end, n); ++i) {
      fn(i);
    }
  };
  std::vector<std::future<void>> others;
  for (size_t s = 1; s < slices; ++s) {
    try {
      others.push_back(std::async(std::launch::async, run, s * per, (s + 1) * per));
    } catch (const std::system_error&) {
      // No thread to be had: the work is the same on this one.
      run(s * per, (s + 1) * per);
    }
  }
  run(0, per);
  for (std::future<void>& f : others) {
    f.get();
  }
}

}  // namespace trov::base
