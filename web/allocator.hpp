#pragma once
// How the server's memory allocator is set up: a comparison makes and drops blocks of several
// megabytes (document text, lines, report), and by default the C library hands each such block
// back to the kernel when it is freed, so the next request faults every page in again, zero-filled.

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// Gives the free memory the allocator keeps, in every pool, back to the kernel now. For work that
// has just let much memory go while other work goes on: each thread allocates from a pool of its
// own, and what one pool keeps free cannot serve another's, so large comparisons ending on some
// threads and starting on others would hold both. Costs a few milliseconds; without the GNU C
// library it does nothing.
void give_back_free_memory();
// What a comparison must have held for its end to give memory back at once: the free memory each
// pool may keep anyway (KEEP_FREE_PER_ARENA) is not worth the call.
inline constexpr std::uint64_t GIVE_BACK_AFTER_HOLDING = std::uint64_t{64} << 20;

// Long enough that requests arriving one after another keep the memory they reuse, short enough
// that an idle server is small again within seconds.
inline constexpr std::chrono::milliseconds GIVE_BACK_AFTER{2000};

}  // namespace talmir::wsgitest
