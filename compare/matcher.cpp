/*
 * Implements the matcher's out-of-line parts: printed forms of texts and numbers for messages, the
 * id-level search behind SequenceMatcher, and get_close_matches. The Workspace works only on
 * element ids and a BIndex of b: collect splits ranges around each longest match, finish sorts and
 * merges the blocks, and its buffers are kept between calls. Long searches count steps and call
 * interrupt_check, so an installed Interrupt can stop them.
 */
#include "compare/matcher.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "compare/detail/interrupt_counter.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {

// ---- Printed representations ------------------------------------------------------------------

std::string repr(std::u32string_view text) {
  // Backslash, quote, newline, return and tab get short escapes, other control characters and DEL
  // become \xNN, and everything else is written as UTF-8.
  std::string out = "'";
  for (const char32_t c : text) {
    switch (c) {
      case U'\\':
        out += "\\\\";
        break;
      case U'\'':
        out += "\\'";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
          out += buf;
        } else {
          utf8_append(out, c);
        }
    }
  }
  out += '\'';
  return out;
}

std::string repr(std::string_view text) { return repr(utf8_decode(text)); }

std::string repr(long long value) { return std::to_string(value); }

std::string repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits and their exponent, then laid out the usual way: plain decimal for
  // exponents from -4 to 15, scientific notation with a two-digit exponent otherwise.
  char buf[64];
  // Scientific form has one leading digit, so digits and exponent can be read off it: 1.5 gives
  // "1.5e+00", digits "15", exponent 0, point after one digit, "1.5"; 100.0 gives "1e+02", padded
  // to "100.0".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const auto epos = s.find('e');
  const int exp = std::stoi(s.substr(epos + 1));
  std::string digits;
  for (std::size_t k = 0; k < epos; ++k)
    if (s[k] != '.') digits += s[k];
  if (exp >= -4 && exp < 16) {
    std::string out;
    if (exp < 0) {
      // Exponents -4 to -1 put -exp-1 zeros after the point: 0.0001 is "1e-04", so "0." plus three
      // zeros plus "1"; at -5 the scientific branch gives "1e-05".
      out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
      const auto point = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= point) {
        out = digits + std::string(point - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, point) + "." + digits.substr(point);
      }
    }
    return sign + out;
  }
  std::string mant = digits.substr(0, 1);
  if (digits.size() > 1) mant += "." + digits.substr(1);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  return sign + mant + ebuf;
}

namespace detail {

// ---- Longest match and matching blocks on ids --------------------------------------------------

Match Workspace::find_longest_match(std::span<const std::uint32_t> a, const BIndex& bi, std::size_t alo,
                                    std::size_t ahi, std::size_t blo, std::size_t bhi) {
  // Each call adds its row count plus one, so the check comes after about kInterruptEvery rows
  // summed across calls.
  steps_ += ahi - alo + 1;
  if (steps_ >= kInterruptEvery) [[unlikely]] {
    steps_ = 0;
    interrupt_check();
  }
  const auto b = bi.b();
  const std::size_t lb = b.size();
  for (int k = 0; k < 2; ++k) {
    if (len_[k].size() < lb + 1) {
      len_[k].resize(lb + 1);
      stamp_[k].resize(lb + 1, 0);
    }
  }
  // Generations stamp the rows of run lengths; when they would run out, start again from clean.
  if (gen_ > std::numeric_limits<std::uint32_t>::max() - (ahi - alo) - 4) {
    for (auto& s : stamp_) std::fill(s.begin(), s.end(), 0);
    gen_ = 0;
  }
  std::size_t besti = alo, bestj = blo, bestsize = 0;
  // Row arrays are shifted by one: slot j + 1 holds the run length ending at position j of b.
  int cur = 0;
  std::uint32_t prev = ++gen_;  // the empty row before the first
  for (std::size_t i = alo; i < ahi; ++i) {
    const std::uint32_t g = ++gen_;
    std::uint32_t* nl = len_[cur ^ 1].data();
    std::uint32_t* ns = stamp_[cur ^ 1].data();
    const std::uint32_t* ol = len_[cur].data();
    const std::uint32_t* os = stamp_[cur].data();
    const auto pos = bi.positions(a[i]);
    auto it = pos.begin();
    if (blo > 0 && !pos.empty() && pos.front() < blo) it = std::lower_bound(pos.begin(), pos.end(), blo);
    for (; it != pos.end(); ++it) {
      const std::size_t j = *it;
      if (j >= bhi) break;
      // A slot counts only if its stamp is the previous row's generation, otherwise the run
      // restarts at 1; only positions listed for a[i] are written, so the rest read as zero
      // without clearing.
      const std::uint32_t k = (os[j] == prev ? ol[j] : 0) + 1;
      nl[j + 1] = k;
      ns[j + 1] = g;
      if (k > bestsize) {
        besti = i - k + 1;
        bestj = j - k + 1;
        bestsize = k;
      }
    }
    prev = g;
    cur ^= 1;
  }
  // Widen over equal neighbours: first those that are not junk (popular ones included), then junk.
  for (const bool junk : {false, true}) {
    while (besti > alo && bestj > blo && bi.is_junk(b[bestj - 1]) == junk && a[besti - 1] == b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && bi.is_junk(b[bestj + bestsize]) == junk &&
           a[besti + bestsize] == b[bestj + bestsize]) {
      ++bestsize;
    }
  }
  return Match{besti, bestj, bestsize};
}

void Workspace::collect(std::span<const std::uint32_t> a, const BIndex& bi, std::vector<Match>& out) {
  out.clear();
  queue_.clear();
  // Ranges wait on a stack, so blocks come out unordered and finish sorts them; a side range is
  // queued only if it leaves room on both a and b.
  queue_.push_back({0, a.size(), 0, bi.b().size()});
  while (!queue_.empty()) {
    const Range r = queue_.back();
    queue_.pop_back();
    if (r.alo >= r.ahi || r.blo >= r.bhi) continue;
    const Match x = find_longest_match(a, bi, r.alo, r.ahi, r.blo, r.bhi);
    if (x.size == 0) continue;
    out.push_back(x);
    if (r.alo < x.a && r.blo < x.b) queue_.push_back({r.alo, x.a, r.blo, x.b});
    if (x.a + x.size < r.ahi && x.b + x.size < r.bhi)
      queue_.push_back({x.a + x.size, r.ahi, x.b + x.size, r.bhi});
  }
}

// Sorts the blocks and merges those touching on both sides: {0,0,2} and {2,2,3} become {0,0,5}. A
// block at 0,0 joins the empty starting run, and a final {la, lb, 0} closes the list.
void Workspace::finish(std::vector<Match>& found, std::size_t la, std::size_t lb, std::vector<Match>& out) {
  std::sort(found.begin(), found.end());
  out.clear();
  Match run{0, 0, 0};
  for (const Match& m : found) {
    if (run.a + run.size == m.a && run.b + run.size == m.b) {
      run.size += m.size;
    } else {
      if (run.size > 0) out.push_back(run);
      run = m;
    }
  }
  if (run.size > 0) out.push_back(run);
  out.push_back(Match{la, lb, 0});
}

void Workspace::matching_blocks(std::span<const std::uint32_t> a, const BIndex& bi, std::vector<Match>& out) {
  collect(a, bi, blocks_);
  finish(blocks_, a.size(), bi.b().size(), out);
}

std::size_t Workspace::matched_count(std::span<const std::uint32_t> a, const BIndex& bi) {
  collect(a, bi, blocks_);
  std::size_t total = 0;
  for (const Match& m : blocks_) total += m.size;
  return total;
}

std::size_t Workspace::intersection_count(std::span<const std::uint32_t> a, const BIndex& bi) {
  // Generations mark which ids have a count in this call; when the counter wraps to 0, every stamp
  // is cleared and counting restarts at 1.
  if (++avail_gen_ == 0) {
    std::fill(avail_stamp_.begin(), avail_stamp_.end(), 0);
    avail_gen_ = 1;
  }
  std::size_t matches = 0;
  for (const std::uint32_t id : a) {
    if (!bi.contains(id)) continue;
    if (id >= avail_.size()) {
      avail_.resize(static_cast<std::size_t>(id) + 1);
      avail_stamp_.resize(static_cast<std::size_t>(id) + 1, 0);
    }
    // An id's first sight in this call starts from its full count in b, later ones from what
    // remains: a = x x x against b holding x twice gives 2 matches.
    const std::uint32_t numb = avail_stamp_[id] == avail_gen_ ? avail_[id] : bi.full_count(id);
    avail_stamp_[id] = avail_gen_;
    if (numb > 0) {
      ++matches;
      avail_[id] = numb - 1;
    } else {
      avail_[id] = 0;
    }
  }
  return matches;
}

}  // namespace detail

// ---- get_close_matches ------------------------------------------------------------------------

std::vector<std::u32string> get_close_matches(const std::u32string& word,
                                              const std::vector<std::u32string>& possibilities, long long n,
                                              double cutoff) {
  // Written as negations so that a NaN cutoff fails the range test and is refused.
  if (!(n > 0)) throw ValueError("n must be > 0: " + repr(n));
  if (!(0.0 <= cutoff && cutoff <= 1.0)) throw ValueError("cutoff must be in [0.0, 1.0]: " + repr(cutoff));
  std::vector<std::pair<double, const std::u32string*>> result;
  SequenceMatcher<char32_t> s;
  // The word is b, so its index is built once and each candidate is only set as a.
  s.set_seq2(word);
  for (const auto& x : possibilities) {
    s.set_seq1(x);
    // Each bound is at least the next: min(la, lb) is no less than the shared-element count, which
    // is no less than the matched total, so cheap tests reject first; the second ratio() reuses
    // the cached blocks.
    if (s.real_quick_ratio() >= cutoff && s.quick_ratio() >= cutoff && s.ratio() >= cutoff)
      result.emplace_back(s.ratio(), &x);
  }
  auto greater = [](const auto& l, const auto& r) {
    if (l.first != r.first) return l.first > r.first;
    return *l.second > *r.second;
  };
  // partial_sort orders only the kept entries, and pointers into possibilities defer copying until
  // the answer is built.
  const auto keep = static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(result.size())));
  std::partial_sort(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(keep), result.end(), greater);
  std::vector<std::u32string> out;
  out.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) out.push_back(*result[k].second);
  return out;
}

}  // namespace talmir::textdiff
