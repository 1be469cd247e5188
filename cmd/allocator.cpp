// Large buffers and the heap on transparent huge pages.
//
// The programs read tens of megabytes at a time (every note's text, a long
// history, an agent's transcript) into memory they have just allocated. On
// the virtual machines agents run in, the first touch of each 4 KiB page is a
// trap costing microseconds, and it dominated those commands: a 58 MB read
// into fresh memory took 250-400 ms, into huge pages 30-70 ms. Systems that
// leave huge pages to programs that ask ("madvise" mode, the usual default)
// therefore get asked, for large blocks only: a small block would round up to
// a 2 MiB page for nothing.
//
// This replaces the global allocation functions of the programs only; the
// libraries and their tests use the standard ones. It needs glibc's malloc
// tuning and Linux's huge pages: elsewhere, and with TROV_PORTABLE, the
// programs use the system's allocator as it is.
//
// The sanitizers bring their own allocation functions, and theirs find the
// faults the sanitized builds are for.
#if defined(__linux__) && !defined(TROV_PORTABLE) && !defined(__SANITIZE_ADDRESS__)

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this the whole huge pages inside a block would be a small share of it.
constexpr size_t kThreshold = 4 * kHugePage;

void adviseHuge(void* p, size_t n) {
  if (n < kThreshold) {
    return;
  }
  auto begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (end > begin) {
    // Only advice: where the system says no, the block works as it is.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

// align 0 asks for malloc's own alignment.
void* allocate(size_t n, size_t align = 0) {
  n = n == 0 ? 1 : n;
  align = std::max(align, sizeof(void*));
  for (;;) {
    void* p = nullptr;
    if (align <= alignof(std::max_align_t) ? (p = std::malloc(n)) != nullptr
                                           : posix_memalign(&p, align, n) == 0) {
      adviseHuge(p, n);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void* tryAllocate(size_t n, size_t align = 0) noexcept {
  try {
    return allocate(n, align);
  } catch (...) {
    return nullptr;
  }
}

// Small blocks come from malloc's heap, which grows a little at a time and
// is touched page by page as it grows: tens of thousands of faults for a
// command that decodes every note. Growing it once by a large step, left on
// huge pages and never given back, makes those a few dozen. Untouched parts
// cost address space only.
constexpr size_t kHeapStep = size_t{256} << 20;

__attribute__((constructor)) void growHeapOnHugePages() {
  // Blocks from the threshold up are mapped on their own and advised in
  // allocate; the heap is never trimmed below what it grew to.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kHeapStep));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
  // Threads would otherwise get heaps of their own on small pages: a second
  // thread reading half a transcript faulted fifteen thousand times and lost
  // all it gained. The per-thread caches keep most small blocks off the
  // shared heap's lock.
  mallopt(M_ARENA_MAX, 1);
  // More than is left at the top of the heap at start-up: the heap must grow
  // now, by the pad.
  void* probe = std::malloc(size_t{1} << 20);
  void* end = sbrk(0);
  if (probe != nullptr && end != reinterpret_cast<void*>(-1) && end > probe) {
    adviseHuge(probe, static_cast<size_t>(static_cast<char*>(end) - static_cast<char*>(probe)));
  }
  std::free(probe);
  // Later growth goes back to small steps.
  mallopt(M_TOP_PAD, 128 << 10);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return tryAllocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return tryAllocate(n); }
void* operator new(size_t n, std::align_val_t a) { return allocate(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return allocate(n, static_cast<size_t>(a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tryAllocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tryAllocate(n, static_cast<size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif
