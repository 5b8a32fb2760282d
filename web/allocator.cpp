#include "web/allocator.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmir::wsgitest {

void tune_allocator([[maybe_unused]] std::size_t threads) {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [threads] {
    // Setting the thresholds also stops glibc from moving them by itself as blocks come and go.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(KEEP_BLOCKS_UP_TO));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEEP_FREE_PER_ARENA));
    mallopt(M_ARENA_MAX, static_cast<int>(ALLOCATOR_ARENAS(threads)));
  });
#endif
}

}  // namespace talmir::wsgitest
