/*
 * Matcher indexes where each element of b sits, drops the elements the junk test names and, for a
 * b of 200 or more, the very frequent ones; it then splits the ranges around the longest match
 * again and again, and its opcodes and ratios are read off the blocks that result. Ndiff runs a
 * Matcher over whole lines and writes equal, deleted and inserted runs with their tag. It hands
 * each replaced range to fancy, which pairs the most alike lines, marks their character changes on
 * "?" lines and recurses through helper on each side.
 */
#pragma once
// A deliberately plain second implementation of the matcher and the line differencer: maps, sets
// and recursion, written step by step from the described algorithms with no attention to speed.
// The tests hold the fast engine to it on random inputs.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "text/lines.hpp"

namespace talmir::reference {

template <class Seq>
struct Matcher {
  using T = typename Seq::value_type;
  using Block = std::tuple<std::size_t, std::size_t, std::size_t>;
  using Op = std::tuple<std::string, std::size_t, std::size_t, std::size_t, std::size_t>;

  std::function<bool(const T&)> isjunk;
  Seq a, b;
  bool autojunk = true;
  std::map<T, std::vector<std::size_t>> b2j;
  std::set<T> bjunk, bpopular;

  Matcher(std::function<bool(const T&)> junk, Seq a_, Seq b_, bool aj = true)
      : isjunk(std::move(junk)), a(std::move(a_)), b(std::move(b_)), autojunk(aj) {
    // Positions go in ascending j, which lets find_longest_match stop at the first j at or past
    // bhi.
    for (std::size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
    if (isjunk) {
      // ask in order of first occurrence
      std::vector<std::pair<std::size_t, T>> order;
      for (auto& [e, pos] : b2j) order.emplace_back(pos.front(), e);
      std::sort(order.begin(), order.end());
      for (auto& [p, e] : order)
        if (isjunk(e)) bjunk.insert(e);
      // Junk elements leave the index, so a match can only take them in through the extension
      // loops of find_longest_match.
      for (auto& e : bjunk) b2j.erase(e);
    }
    if (autojunk && b.size() >= 200) {
      // For 250 elements ntest is 3, so an element at four or more positions leaves the index; it
      // is not in bjunk, so only the first pair of extension loops can take it in.
      const std::size_t ntest = b.size() / 100 + 1;
      for (auto& [e, pos] : b2j)
        if (pos.size() > ntest) bpopular.insert(e);
      for (auto& e : bpopular) b2j.erase(e);
    }
  }

  Block find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // j2len maps a j to the length of the match ending at a[i-1] and b[j]; each row builds a fresh
    // map, so a run grows only along the diagonal.
    std::map<std::size_t, std::size_t> j2len;
    for (std::size_t i = alo; i < ahi; ++i) {
      std::map<std::size_t, std::size_t> newj2len;
      auto it = b2j.find(a[i]);
      if (it != b2j.end()) {
        for (std::size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t k = 1;
          if (j > 0 && j2len.count(j - 1)) k = j2len.at(j - 1) + 1;
          newj2len[j] = k;
          // Strict > keeps, among equally long matches, the one found first: the earliest end in
          // a, then in b.
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      j2len = std::move(newj2len);
    }
    auto junk = [&](std::size_t j) { return bjunk.count(b[j]) > 0; };
    // The match is grown both ways first over equal non-junk elements, then over equal junk ones,
    // always within the given ranges.
    while (besti > alo && bestj > blo && !junk(bestj - 1) && a[besti - 1] == b[bestj - 1]) {
      --besti, --bestj, ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && !junk(bestj + bestsize) &&
           a[besti + bestsize] == b[bestj + bestsize])
      ++bestsize;
    while (besti > alo && bestj > blo && junk(bestj - 1) && a[besti - 1] == b[bestj - 1]) {
      --besti, --bestj, ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && junk(bestj + bestsize) &&
           a[besti + bestsize] == b[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  std::vector<Block> matching_blocks() const {
    std::vector<Block> result;
    // A stack of ranges; the order they are taken in does not matter, since the blocks are sorted
    // afterwards.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue{
        {0, a.size(), 0, b.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      auto x = find_longest_match(alo, ahi, blo, bhi);
      auto [i, j, k] = x;
      if (k == 0) continue;
      result.push_back(x);
      if (alo < i && blo < j) queue.emplace_back(alo, i, blo, j);
      if (i + k < ahi && j + k < bhi) queue.emplace_back(i + k, ahi, j + k, bhi);
    }
    std::sort(result.begin(), result.end());
    std::vector<Block> out;
    std::size_t i1 = 0, j1 = 0, k1 = 0;
    for (auto [i2, j2, k2] : result) {
      // Touching blocks are joined: (0,0,2) then (2,2,3) become (0,0,5).
      if (i1 + k1 == i2 && j1 + k1 == j2) {
        k1 += k2;
      } else {
        if (k1) out.emplace_back(i1, j1, k1);
        i1 = i2, j1 = j2, k1 = k2;
      }
    }
    if (k1) out.emplace_back(i1, j1, k1);
    // The closing (len a, len b, 0) block lets opcodes emit a trailing delete or insert.
    out.emplace_back(a.size(), b.size(), 0);
    return out;
  }

  std::vector<Op> opcodes() const {
    std::vector<Op> answer;
    std::size_t i = 0, j = 0;
    for (auto [ai, bj, size] : matching_blocks()) {
      std::string tag;
      // The gap between the previous block's end and this block's start picks the tag; gaps on
      // both sides make a replace.
      if (i < ai && j < bj)
        tag = "replace";
      else if (i < ai)
        tag = "delete";
      else if (j < bj)
        tag = "insert";
      if (!tag.empty()) answer.emplace_back(tag, i, ai, j, bj);
      i = ai + size, j = bj + size;
      if (size) answer.emplace_back("equal", ai, i, bj, j);
    }
    return answer;
  }

  // Twice the matches over the total length, with two empty sequences as 1.0: 3 matches in
  // sequences of 4 and 5 give 6/9.
  static double calc(std::size_t m, std::size_t len) { return len ? 2.0 * double(m) / double(len) : 1.0; }
  double ratio() const {
    std::size_t m = 0;
    for (auto [i, j, k] : matching_blocks()) m += k;
    return calc(m, a.size() + b.size());
  }
  // Counts elements of a that can pair with still unused equal ones in b, order ignored, so it is
  // never below ratio; avail starts at b's count and goes below zero once used up.
  double quick_ratio() const {
    std::map<T, long> full, avail;
    for (auto& e : b) ++full[e];
    std::size_t matches = 0;
    for (auto& e : a) {
      long numb = avail.count(e) ? avail[e] : (full.count(e) ? full[e] : 0);
      avail[e] = numb - 1;
      if (numb > 0) ++matches;
    }
    return calc(matches, a.size() + b.size());
  }
  // The bound when every element of the shorter sequence matches.
  double real_quick_ratio() const { return calc(std::min(a.size(), b.size()), a.size() + b.size()); }
};

using Lines = std::vector<std::u32string>;

struct Ndiff {
  std::function<bool(const std::u32string&)> linejunk;
  std::function<bool(const char32_t&)> charjunk;
  std::vector<std::u32string> out;

  void dump(char32_t tag, const Lines& x, std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) out.push_back(std::u32string{tag, U' '} + x[k]);
  }
  void plain(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
             std::size_t bhi) {
    // When b is the shorter range, its inserted lines come first.
    if (bhi - blo < ahi - alo) {
      dump(U'+', b, blo, bhi);
      dump(U'-', a, alo, ahi);
    } else {
      dump(U'-', a, alo, ahi);
      dump(U'+', b, blo, bhi);
    }
  }
  void helper(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
              std::size_t bhi) {
    if (alo < ahi && blo < bhi)
      fancy(a, alo, ahi, b, blo, bhi);
    else if (alo < ahi)
      dump(U'-', a, alo, ahi);
    else if (blo < bhi)
      dump(U'+', b, blo, bhi);
  }
  void fancy(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
             std::size_t bhi) {
    // A pair must beat 0.74 to be kept and the best must reach 0.75 to be synced on; the first
    // identical pair met, in j-then-i order, is held as a fallback.
    double best_ratio = 0.74, cutoff = 0.75;
    std::size_t best_i = 0, best_j = 0;
    bool has_eq = false;
    std::size_t eqi = 0, eqj = 0;
    for (std::size_t j = blo; j < bhi; ++j) {
      for (std::size_t i = alo; i < ahi; ++i) {
        if (a[i] == b[j]) {
          if (!has_eq) has_eq = true, eqi = i, eqj = j;
          continue;
        }
        Matcher<std::u32string> m(charjunk, a[i], b[j]);
        // The cheaper bounds are never below ratio, so the full match runs only when it could win.
        if (m.real_quick_ratio() > best_ratio && m.quick_ratio() > best_ratio && m.ratio() > best_ratio) {
          best_ratio = m.ratio();
          best_i = i, best_j = j;
        }
      }
    }
    // With no close pair, an identical pair splits the ranges; with none of those either, the
    // block is dumped plainly.
    if (best_ratio < cutoff) {
      if (!has_eq) {
        plain(a, alo, ahi, b, blo, bhi);
        return;
      }
      best_i = eqi, best_j = eqj;
    } else {
      // A close pair wins, and any identical lines are left for the recursive calls on either
      // side.
      has_eq = false;
    }
    helper(a, alo, best_i, b, blo, best_j);
    const auto& aelt = a[best_i];
    const auto& belt = b[best_j];
    if (!has_eq) {
      std::u32string atags, btags;
      Matcher<std::u32string> m(charjunk, aelt, belt);
      for (auto [tag, i1, i2, j1, j2] : m.opcodes()) {
        const std::size_t la = i2 - i1, lb = j2 - j1;
        if (tag == "replace") atags.append(la, U'^'), btags.append(lb, U'^');
        if (tag == "delete") atags.append(la, U'-');
        if (tag == "insert") btags.append(lb, U'+');
        if (tag == "equal") atags.append(la, U' '), btags.append(lb, U' ');
      }
      // Tag positions over whitespace copy that character so markers stay aligned under tabs;
      // trailing whitespace goes, and an all-space guide line becomes empty and is not written.
      auto keep = [](const std::u32string& s, std::u32string t) {
        for (std::size_t k = 0; k < t.size() && k < s.size(); ++k)
          if (t[k] == U' ' && is_space(s[k])) t[k] = s[k];
        while (!t.empty() && is_space(t.back())) t.pop_back();
        return t;
      };
      atags = keep(aelt, atags);
      btags = keep(belt, btags);
      out.push_back(U"- " + aelt);
      // The guide line gets its own newline, while the compared lines are written as they stand.
      if (!atags.empty()) out.push_back(U"? " + atags + U"\n");
      out.push_back(U"+ " + belt);
      if (!btags.empty()) out.push_back(U"? " + btags + U"\n");
    } else {
      out.push_back(U"  " + aelt);
    }
    helper(a, best_i + 1, ahi, b, best_j + 1, bhi);
  }
  void compare(const Lines& a, const Lines& b) {
    Matcher<Lines> m(linejunk, a, b);
    for (auto [tag, alo, ahi, blo, bhi] : m.opcodes()) {
      if (tag == "replace") fancy(a, alo, ahi, b, blo, bhi);
      if (tag == "delete") dump(U'-', a, alo, ahi);
      if (tag == "insert") dump(U'+', b, blo, bhi);
      if (tag == "equal") dump(U' ', a, alo, ahi);
    }
  }
};

}  // namespace talmir::reference
