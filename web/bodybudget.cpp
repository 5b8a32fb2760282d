/*
 * hold grows a share to bytes only when the increase fits in limit_ minus held_; release returns
 * the share, zeroing it.
 */
#include "web/detail/bodybudget.hpp"

namespace talmir::wsgitest::detail {

bool BodyBudget::hold(std::size_t& share, std::size_t bytes) {
  if (bytes <= share) return true;
  const std::size_t more = bytes - share;
  if (more > limit_ - held_) return false;
  held_ += more;
  share = bytes;
  return true;
}

void BodyBudget::release(std::size_t& share) {
  held_ -= share;
  share = 0;
}

}  // namespace talmir::wsgitest::detail
