#pragma once
// The memory budget for request bodies (ServerSettings::max_bodies_held): every connection holds a
// share that follows the body bytes it has received, and gives it all back when its request is
// answered or refused.

#include <cstddef>

namespace talmir::wsgitest::detail {

// The bytes of request bodies held at once, for every connection together. Used on the loop
// thread only, so it needs no lock.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }
  std::size_t held() const { return held_; }
  // Moves a share to `bytes` in all; false, and the share unchanged, when that would pass the
  // budget. Exactly filling it is allowed; a share never shrinks here (a body only grows).
  bool hold(std::size_t& share, std::size_t bytes);
  // Gives the whole share back.
  void release(std::size_t& share);

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

}  // namespace talmir::wsgitest::detail
