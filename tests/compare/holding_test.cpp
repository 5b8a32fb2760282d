// What a report tells Interrupt::holding(): the lists first, each large buffer before it is taken,
// less as lines are let go, the page last; a refusal thrown from it unwinds cleanly; and the
// page is the same whoever listens.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "compare/mdiff.hpp"
#include "tests/support/sanitizers.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

// Heap in use, as the C library's allocator counts it (meaningless under a sanitizer's own).
std::int64_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// Records every total told, with the heap in use beyond `base` at that moment; samples the heap
// at every check too, for the peak between tellings.
class Recorder : public Interrupt {
 public:
  explicit Recorder(std::int64_t base) : base_(base) {}
  void check() override { peak = std::max(peak, heap_in_use() - base_); }
  void holding(std::uint64_t bytes) override {
    const std::int64_t heap = heap_in_use() - base_;
    told.push_back(bytes);
    heap_then.push_back(heap);
    peak = std::max(peak, heap);
  }
  std::vector<std::uint64_t> told;
  std::vector<std::int64_t> heap_then;
  std::int64_t peak = 0;

 private:
  std::int64_t base_;
};

// Throws at the n-th telling.
struct Refused {};
class Refusing : public Interrupt {
 public:
  explicit Refusing(std::size_t at) : at_(at) {}
  void check() override {}
  void holding(std::uint64_t) override {
    if (++calls == at_) throw Refused{};
  }
  std::size_t calls = 0;

 private:
  std::size_t at_;
};

// `n` lines of about `width` characters: a running number, then words. `changed_every` > 0 changes
// a word of every such line; the lines from `block` on (to `block_end`) are replaced by unrelated
// ones, so that the pairing waits on a whole block and the pair search works through it.
Lines document(std::size_t n, std::size_t width, std::size_t changed_every, std::size_t block = 0,
               std::size_t block_end = 0, bool second = false) {
  static const char32_t* const kWords[] = {U"contract", U"party", U"shall",  U"deliver", U"goods",
                                           U"договор",  U"срок",  U"оплата", U"notice",  U"days"};
  Lines out;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint64_t s = k;
    std::u32string line = utf8_decode(std::to_string(k)) + U":";
    const bool replaced = second && k >= block && k < block_end;
    while (line.size() < width) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      line += U' ';
      line += replaced ? U"zz" + utf8_decode(std::to_string(s >> 40)) : std::u32string(kWords[(s >> 33) % 10]);
    }
    if (second && changed_every && k % changed_every == 0) line += U" amended";
    out.push_back(line + U"\n");
  }
  return out;
}

std::uint64_t lines_bytes(const Lines& l) {
  std::uint64_t n = l.capacity() * sizeof(std::u32string);
  for (const auto& s : l) n += s.capacity() > 3 ? (s.capacity() + 1) * sizeof(char32_t) : 0;
  return n;
}

TEST(ReportHolding, TheTotalFollowsTheHeapAndIsToldBeforeItIsTaken) {
  struct Case {
    const char* name;
    std::size_t lines, width, changed_every, block, block_end;
  };
  // Long lines (which outweigh the page), short ones (which the page outweighs), and a replaced
  // block that the pairing holds whole while the pair search works through it.
  const Case cases[] = {
      {"long lines, some changed", 2500, 1000, 40, 0, 0},
      {"short lines, some changed", 40000, 20, 25, 0, 0},
      {"a replaced block", 3000, 300, 0, 1000, 1600},
  };
  // A quarter of the size under the address sanitizer, whose allocator is slow and whose heap
  // figures are not looked at.
  const std::size_t part = test::kAddressSanitizer ? 4 : 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines a =
        document(c.lines / part, c.width, c.changed_every, c.block / part, c.block_end / part, false);
    const Lines b = document(c.lines / part, c.width, c.changed_every, c.block / part, c.block_end / part, true);
    HtmlDiff::_default_prefix = 1;
    const std::string quiet = HtmlDiff().make_file_utf8(a, b);

    const std::int64_t base = heap_in_use();
    Lines from = a, to = b;
    const std::uint64_t lines = lines_bytes(from) + lines_bytes(to);
    Recorder r(base);
    std::string page;
    {
      Interrupt::Scope scope(r);
      HtmlDiff::_default_prefix = 1;
      page = HtmlDiff().make_file_utf8(std::move(from), std::move(to));
    }
    EXPECT_EQ(page, quiet);
    ASSERT_GE(r.told.size(), 3u);
    EXPECT_EQ(r.told.front(), lines);           // the lists alone, first
    EXPECT_EQ(r.told.back(), page.capacity());  // the page alone, last
    const auto top = std::max_element(r.told.begin(), r.told.end()) - r.told.begin();
    const std::uint64_t most = r.told[static_cast<std::size_t>(top)];
    EXPECT_GT(most, lines);
    // Lines are let go as the rows are written: the total falls by most of them before the page
    // is made (the last telling).
    std::uint64_t high = 0, fall = 0;
    for (std::size_t k = 0; k + 1 < r.told.size(); ++k) {
      high = std::max(high, r.told[k]);
      fall = std::max(fall, high - r.told[k]);
    }
    EXPECT_GT(fall, lines / 2);

    if (test::kAddressSanitizer) continue;  // its allocator keeps freed memory aside
    // The largest total is told before its buffer is taken, and the heap never runs far past
    // what was told.
    EXPECT_LT(r.heap_then[static_cast<std::size_t>(top)], static_cast<std::int64_t>(most));
    EXPECT_LT(static_cast<double>(r.peak), 1.5 * static_cast<double>(most));
    EXPECT_GT(static_cast<double>(r.peak), static_cast<double>(most) / 1.5);
  }
}

TEST(ReportHolding, ARefusalAtAnyTellingUnwindsAndReachesTheCaller) {
  const Lines a = document(600, 600, 30, 200, 320, false), b = document(600, 600, 30, 200, 320, true);
  // Every way into a report that tells: lists given up or copied, a page of bytes or of code
  // points, a narrower encoding, a table alone, wrapped.
  struct Way {
    const char* name;
    void (*make)(const Lines&, const Lines&);
  };
  const Way ways[] = {
      {"make_file_utf8, lists given up",
       [](const Lines& x, const Lines& y) { (void)HtmlDiff().make_file_utf8(Lines(x), Lines(y)); }},
      {"make_file_utf8, lists copied",
       [](const Lines& x, const Lines& y) { (void)HtmlDiff().make_file_utf8(x, y); }},
      {"make_file, latin-1",
       [](const Lines& x, const Lines& y) { (void)HtmlDiff().make_file(x, y, {.charset = "latin-1"}); }},
      {"make_file_utf8, ascii",
       [](const Lines& x, const Lines& y) { (void)HtmlDiff().make_file_utf8(x, y, {.charset = "ascii"}); }},
      {"make_table, wrapped", [](const Lines& x, const Lines& y) { (void)HtmlDiff(8, 50).make_table(x, y); }},
      // The stream's differencer starts inside the call and is left part-way by a refusal.
      {"make_table_from, a stream of pairs",
       [](const Lines& x, const Lines& y) { (void)HtmlDiff().make_table_from(_mdiff(x, y)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Refusing count(0);
    {
      Interrupt::Scope scope(count);
      way.make(a, b);
    }
    ASSERT_GE(count.calls, 3u);
    for (std::size_t at = 1; at <= count.calls; ++at) {
      Refusing refuse(at);
      Interrupt::Scope scope(refuse);
      EXPECT_THROW(way.make(a, b), Refused) << "refused at telling " << at;
    }
  }
}

}  // namespace
}  // namespace talmir::textdiff
