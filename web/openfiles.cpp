/*
 * Reads and raises the process's open-file limit and turns it into a connection cap: a fixed
 * number of descriptors is held back, and the cap never exceeds kMostConnections.
 */
#include "web/openfiles.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace talmir::wsgitest {
namespace {

constexpr std::size_t kReserved = 64;
constexpr std::size_t kMostConnections = 16'384;

std::size_t as_count(rlim_t v) {
  // An unlimited soft limit becomes four times the cap, so connections_for_open_files still yields
  // kMostConnections rather than a meaningless huge count.
  if (v == RLIM_INFINITY) return kMostConnections * 4;
  return static_cast<std::size_t>(v);
}

}  // namespace

std::size_t raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // An unlimited hard limit is refused by Linux (nr_open bounds it); a finite value in reach is
    // taken instead.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && lim.rlim_max == RLIM_INFINITY) {
      // Tries 1,048,576 descriptors first, then 65,536, but never lowers the current soft limit.
      raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 1 << 20);
      if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 65'536);
        ::setrlimit(RLIMIT_NOFILE, &raised);
      }
    }
  }
  return open_file_limit();
}

std::size_t open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return as_count(lim.rlim_cur);
}

std::size_t connections_for_open_files(std::size_t open_files) {
  // With 1,000 files allowed the cap is 936; with 100,000 allowed it is 16,384; at 64 or below,
  // one connection still remains.
  if (open_files <= kReserved) return 1;
  return std::min(open_files - kReserved, kMostConnections);
}

}  // namespace talmir::wsgitest
