#pragma once
// How the server's memory allocator is set up: a comparison makes and drops blocks of several
// megabytes (document text, lines, report), and by default the C library hands each such block
// back to the kernel when it is freed, so the next request faults every page in again, zero-filled.

#include <chrono>
#include <cstddef>

namespace talmir::wsgitest {

// Keeps freed blocks of up to KEEP_BLOCKS_UP_TO bytes in the allocator for the next request,
// with at most ALLOCATOR_ARENAS(threads) pools each keeping at most KEEP_FREE_PER_ARENA bytes
// of free memory at its end (more is given back to the kernel at once), so idle memory stays
// bounded. Process-wide: the programs call it once, before they make their server, with its
// thread count; later calls do nothing.
// Without the GNU C library it does nothing.
void tune_allocator(std::size_t threads);

// Blocks above this size (very large documents) are still mapped and unmapped each time: the
// work on them outweighs the faults, and memory for them should not stay taken.
inline constexpr std::size_t KEEP_BLOCKS_UP_TO = 32u << 20;
// Free memory an arena keeps at its end; above this it returns the surplus to the kernel.
inline constexpr std::size_t KEEP_FREE_PER_ARENA = 32u << 20;
// Pools the allocator may make: one per thread that allocates, which is the loop thread, the
// `threads` request workers and as many comparison jobs (at most 64). Fewer pools than threads
// make the threads queue on the pools' locks on almost every allocation under load.
constexpr std::size_t ALLOCATOR_ARENAS(std::size_t threads) { return threads > 31 ? 64 : 2 * threads + 1; }

// Work that makes and frees much memory (a request being answered) is under way for the life of
// one of these. Once none has been for GIVE_BACK_AFTER, the free memory the allocator keeps (in
// every pool) is given back to the kernel, once per quiet spell: a server that has compared large
// documents does not stay large while idle, and one that is busy pays nothing for it. Without the
// GNU C library it does nothing.
class WorkUnderWay {
 public:
  WorkUnderWay();
  ~WorkUnderWay();
  WorkUnderWay(const WorkUnderWay&) = delete;
  WorkUnderWay& operator=(const WorkUnderWay&) = delete;
};

// Long enough that requests arriving one after another keep the memory they reuse, short enough
// that an idle server is small again within seconds.
inline constexpr std::chrono::milliseconds GIVE_BACK_AFTER{2000};

}  // namespace talmir::wsgitest
