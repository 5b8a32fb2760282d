#pragma once
// Heap accounting for the benchmarks' memory figures. This header replaces the global operator
// new and delete, so a benchmark program includes it from its one source file only. Counting is
// off but for one extra run after the timed ones, so that it does not weigh on the timings; frees
// of blocks older than that run count too (the figure may dip below 0).
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heap_count {

inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> in_use{0};
inline std::atomic<std::int64_t> peak{0};
// The most in use since the last window() call, for programs that split a run into phases.
inline std::atomic<std::int64_t> window_peak{0};

inline void raise(std::atomic<std::int64_t>& to, std::int64_t now) {
  std::int64_t seen = to.load();
  while (now > seen && !to.compare_exchange_weak(seen, now)) {
  }
}

inline void* alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = in_use.fetch_add(size) + size;
    raise(peak, now);
    raise(window_peak, now);
  }
  return p;
}

inline void release(void* p) {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed))
    in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

// The most heap in use since the last call (or since counting started), and a new window from now.
inline std::int64_t window() { return window_peak.exchange(in_use.load()); }

// The most heap in use at once while `run` runs, in bytes.
template <class Fn>
std::int64_t peak_of(Fn&& run) {
  in_use = 0;
  peak = 0;
  window_peak = 0;
  counting = true;
  run();
  counting = false;
  return peak.load();
}

}  // namespace heap_count

void* operator new(std::size_t n) { return heap_count::alloc(n); }
void* operator new[](std::size_t n) { return heap_count::alloc(n); }
void operator delete(void* p) noexcept { heap_count::release(p); }
void operator delete[](void* p) noexcept { heap_count::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_count::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_count::release(p); }
