#pragma once
// How the engine's long loops pace their interruption checks (compare/interrupt.hpp): a check
// every few thousand steps keeps its cost out of the loops' profiles.

#include <cstddef>
#include <cstdint>

#include "compare/interrupt.hpp"

namespace talmir::textdiff::detail {

// Steps between two checks.
inline constexpr std::uint32_t kInterruptEvery = 4096;

// A loop's step counter: step() or add(n) as the work goes, and the check comes every
// kInterruptEvery steps.
class InterruptCounter {
 public:
  void step() { add(1); }
  void add(std::size_t n) {
    left_ = left_ > n ? left_ - n : 0;
    if (left_ == 0) [[unlikely]] {
      left_ = kInterruptEvery;
      interrupt_check();
    }
  }

 private:
  std::size_t left_ = kInterruptEvery;
};

}  // namespace talmir::textdiff::detail
