// The memory a request freed goes back to the kernel once no work has been under way for a while.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/sanitizers.hpp"
#include "web/allocator.hpp"

#if defined(__GLIBC__)
constexpr bool kGnuAllocator = !talmir::test::kSanitizerAllocator;
#else
constexpr bool kGnuAllocator = false;
#endif

namespace talmir::wsgitest {
namespace {

long resident_bytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(Allocator, FreedMemoryGoesBackOnceTheWorkHasEnded) {
  if (!kGnuAllocator) GTEST_SKIP() << "the GNU C library's allocator only";
  if (resident_bytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
  // Small blocks, one in a hundred kept: the freed ones lie between kept ones, so the allocator
  // cannot hand them back by itself as it does with free memory at the end of a pool.
  std::vector<std::unique_ptr<char[]> > kept;
  long before_free = 0;
  {
    const WorkUnderWay work;
    std::vector<std::unique_ptr<char[]> > blocks(2'000'000);
    for (auto& b : blocks) {
      b.reset(new char[100]);
      b[0] = 1;
    }
    before_free = resident_bytes();
    for (std::size_t i = 0; i < blocks.size(); i += 100) kept.push_back(std::move(blocks[i]));
  }
  // Safety bound only: the memory goes back GIVE_BACK_AFTER after the work ended.
  long after = resident_bytes();
  for (int i = 0; i < 200 && before_free - after < (100l << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = resident_bytes();
  }
  EXPECT_GE(before_free - after, 100l << 20) << before_free << " then " << after;
}

}  // namespace
}  // namespace talmir::wsgitest
