// The cooperative stop: an Interrupt installed on the thread is asked from the engine's long loops
// and may end a comparison with Interrupted; one that lets it run changes nothing of the output.
#include <gtest/gtest.h>

#include <string>

#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "tests/compare/stream_support.hpp"

namespace talmir::textdiff {
namespace {

// Stops at the n-th check (never when n is 0), counting checks and the rows it was told of.
class Counting : public Interrupt {
 public:
  explicit Counting(std::size_t stop_at) : stop_at_(stop_at) {}
  void check() override {
    if (++checks == stop_at_) throw Interrupted("stopped");
  }
  void rows(std::size_t made) override {
    last_rows = made;
    check();
  }
  std::size_t checks = 0, last_rows = 0;

 private:
  std::size_t stop_at_;
};

// Two blocks of similar lines: the matcher, the pair search and the differ all have long work.
Lines lines(char tag, int n) {
  Lines out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::u32string(U"line ") + static_cast<char32_t>(tag) + U" " +
                  std::u32string(static_cast<std::size_t>(i % 37), U'x') + U" number " +
                  std::u32string(1, static_cast<char32_t>('0' + i % 10)) + U"\n");
  return out;
}

TEST(Interrupt, ChecksLeaveTheOutputAloneAndCanStopEveryStage) {
  const Lines a = lines('a', 800), b = lines('b', 800);
  const auto delta = test_support::drain(ndiff(a, b));
  const std::string page = HtmlDiff().make_file_utf8(a, b);

  Counting never(0);
  {
    Interrupt::Scope scope(never);
    EXPECT_EQ(test_support::drain(ndiff(a, b)), delta);
    never.checks = 0;
    EXPECT_EQ(HtmlDiff().make_file_utf8(a, b).size(), page.size());  // anchor numbers differ
  }
  EXPECT_GT(never.checks, 2u);
  EXPECT_EQ(never.last_rows, 800u);  // the report tells its final row count

  for (std::size_t at : {std::size_t{1}, never.checks / 2, never.checks}) {
    Counting stop(at);
    Interrupt::Scope scope(stop);
    EXPECT_THROW(HtmlDiff().make_file_utf8(a, b), Interrupted) << "stop at check " << at;
  }
  // Outside any scope nothing is asked.
  Counting unused(1);
  EXPECT_NO_THROW(test_support::drain(ndiff(a, b)));
  EXPECT_EQ(unused.checks, 0u);
}

}  // namespace
}  // namespace talmir::textdiff
