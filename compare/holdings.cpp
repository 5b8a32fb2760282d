/*
 * Keeps a per-thread chain of Holdings: each new one becomes current and its destructor restores
 * the one before, so they must end in reverse order of creation.
 */
#include "compare/detail/holdings.hpp"

#include "compare/interrupt.hpp"

namespace talmir::textdiff::detail {
namespace {

thread_local Holdings* current_holdings = nullptr;

}  // namespace

Holdings::Holdings() : previous_(current_holdings) { current_holdings = this; }

Holdings::~Holdings() { current_holdings = previous_; }

Holdings* Holdings::current() { return current_holdings; }

// Clears every part before setting one, so the total is that part's bytes alone.
void Holdings::only(Part part, std::uint64_t bytes) {
  for (std::uint64_t& held : part_) held = 0;
  part_[part] = bytes;
  total_ = bytes;
  tell();
}

void Holdings::tell() {
  told_ = total_;
  interrupt_holding(total_);
}

}  // namespace talmir::textdiff::detail
