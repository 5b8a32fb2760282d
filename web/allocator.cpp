#include "web/allocator.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

#if defined(__GLIBC__)
namespace {

// The count of work under way and the thread that gives memory back once it has been zero for
// GIVE_BACK_AFTER. Never destroyed: work may still end while the process exits.
class GiveBack {
 public:
  void began() {
    std::lock_guard lock(mutex_);
    ++under_way_;
    ++changes_;
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --under_way_;
      ++changes_;
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (...) {
          return;  // no thread now: the memory stays with the allocator until the next end
        }
      }
    }
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    std::uint64_t given_back_at = 0;  // the count of changes when memory was last given back
    for (;;) {
      changed_.wait(lock, [&] { return under_way_ == 0 && changes_ != given_back_at; });
      const std::uint64_t seen = changes_;
      // Quiet for the whole delay, or begin again when anything starts or ends meanwhile.
      if (changed_.wait_for(lock, GIVE_BACK_AFTER, [&] { return changes_ != seen; })) continue;
      given_back_at = seen;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t under_way_ = 0;
  std::uint64_t changes_ = 0;
  bool started_ = false;
};

GiveBack& give_back() {
  static GiveBack* const instance = new GiveBack;
  return *instance;
}

}  // namespace

WorkUnderWay::WorkUnderWay() { give_back().began(); }
WorkUnderWay::~WorkUnderWay() { give_back().ended(); }
#else
WorkUnderWay::WorkUnderWay() = default;
WorkUnderWay::~WorkUnderWay() = default;
#endif

}  // namespace talmir::wsgitest
