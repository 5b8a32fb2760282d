#pragma once
// The close-pair search done the plain way, for tests to hold the accelerated one to: every pair
// of a block in scan order (the second side outer), the first identical pair remembered, and a
// pair chosen when all three of its ratios beat the best so far.

#include <cstddef>

#include "compare/detail/pairsearch.hpp"
#include "compare/differ.hpp"

namespace talmir::textdiff::test_support {

// `beats(i, j, best)`: the pair's ratio when all three of its ratios beat `best`, else -1.
template <class Beats>
detail::PairChoice plain_pair_scan(const Lines& a, const Lines& b, std::size_t alo, std::size_t ahi,
                                   std::size_t blo, std::size_t bhi, Beats&& beats) {
  double best = 0.74;
  detail::PairChoice close, same;
  for (std::size_t j = blo; j < bhi; ++j)
    for (std::size_t i = alo; i < ahi; ++i) {
      if (a[i] == b[j]) {
        if (same.kind == detail::PairChoice::None) same = {detail::PairChoice::Same, i, j};
        continue;
      }
      const double r = beats(i, j, best);
      if (r >= 0) {
        best = r;
        close = {detail::PairChoice::Close, i, j};
      }
    }
  return best < 0.75 ? same : close;
}

}  // namespace talmir::textdiff::test_support
