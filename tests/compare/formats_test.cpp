/*
 * Checks the line-oriented diff formats against worked outputs: range fields, unified and context
 * hunks and headers, argument type checks, byte-level diffs, the `restore` inverse of `ndiff`, and
 * whether GNU patch accepts the output. Each producer returns a lazy stream that `drain` pulls
 * into a vector so whole outputs can be compared. Argument and choice errors surface only on the
 * first pull, never at the call. The last test writes real files to a temporary directory and runs
 * the external `patch` tool on them.
 */
#include "compare/formats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "compare/matcher.hpp"
#include "tests/compare/stream_support.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using test_support::drain;

const Lines kA = {U"one\n", U"two\n", U"three\n"};
const Lines kB = {U"one\n", U"2\n", U"three\n"};

// Ranges are zero-based and end-exclusive. For example, (3,7) becomes unified "4,4" (start 4, four
// lines) but context "4,7" (first and last line). An empty range keeps its start and gives "N,0"
// in unified form but only "N" in context form.
TEST(RangeFields, UnifiedAndContext) {
  struct Row {
    std::size_t start, stop;
    const char* unified;
    const char* context;
  } rows[] = {
      {0, 0, "0,0", "0"}, {5, 5, "5,0", "5"}, {3, 4, "4", "4"}, {3, 7, "4,4", "4,7"}, {0, 3, "1,3", "1,3"}};
  for (const auto& r : rows) {
    EXPECT_EQ(_format_range_unified(r.start, r.stop), r.unified) << r.start << "," << r.stop;
    EXPECT_EQ(_format_range_context(r.start, r.stop), r.context) << r.start << "," << r.stop;
  }
}

TEST(TextDiffFormats, WorkedExample) {
  DiffOptions o;
  o.fromfile = U"x";
  o.tofile = U"y";
  // The default context covers the whole three-line file, so one hunk spans 1,3 on both sides.
  EXPECT_EQ(drain(unified_diff(kA, kB, o)),
            (Lines{U"--- x\n", U"+++ y\n", U"@@ -1,3 +1,3 @@\n", U" one\n", U"-two\n", U"+2\n", U" three\n"}));
  EXPECT_EQ(drain(context_diff(kA, kB, o)),
            (Lines{U"*** x\n", U"--- y\n", U"***************\n", U"*** 1,3 ****\n", U"  one\n", U"! two\n",
                   U"  three\n", U"--- 1,3 ----\n", U"  one\n", U"! 2\n", U"  three\n"}));
}

// Identical inputs, empty ones included, give no header lines at all, not just an empty hunk.
TEST(TextDiffFormats, NothingToSayGivesAnEmptyStream) {
  const Lines empty;
  using Format = TextStream (*)(const Lines&, const Lines&, DiffOptions);
  for (Format f : {Format{unified_diff}, Format{context_diff}}) {
    EXPECT_TRUE(drain(f(kA, kA, {})).empty());
    EXPECT_TRUE(drain(f(empty, empty, {})).empty());
  }
}

TEST(TextDiffFormats, InsertionIntoEmptyAndHeaderDetails) {
  const Lines empty, one = {U"x\n"};
  DiffOptions o;
  o.tofile = U"b";
  o.tofiledate = U"2026-12-16";
  // An unset fromfile still gets a header line with nothing after the marker. A date is joined to
  // the name by a tab, and an empty side is numbered 0.
  EXPECT_EQ(drain(unified_diff(empty, one, o)),
            (Lines{U"--- \n", U"+++ b\t2026-12-16\n", U"@@ -0,0 +1 @@\n", U"+x\n"}));
  EXPECT_EQ(drain(context_diff(empty, one, o)), (Lines{U"*** \n", U"--- b\t2026-12-16\n", U"***************\n",
                                                       U"*** 0 ****\n", U"--- 1 ----\n", U"+ x\n"}));
  // An empty lineterm strips the newline only from the header and hunk-range lines; the content
  // lines keep their own endings.
  o.lineterm = U"";
  EXPECT_EQ(drain(unified_diff(kA, kB, o)), (Lines{U"--- ", U"+++ b\t2026-12-16", U"@@ -1,3 +1,3 @@", U" one\n",
                                                   U"-two\n", U"+2\n", U" three\n"}));
}

Lines numbered(int count) {
  Lines out;
  for (int k = 1; k <= count; ++k) out.push_back(utf8_decode(std::to_string(k)) + U"\n");
  return out;
}

TEST(TextDiffFormats, HunksSplitOnMoreThanTwiceTheContext) {
  // Changes at lines 2 and 9 have six unchanged lines between them (one hunk); at 2 and 10, seven.
  for (auto [second, hunks] : {std::pair<std::size_t, int>{9, 1}, std::pair<std::size_t, int>{10, 2}}) {
    Lines a = numbered(20), b = a;
    b[1] = U"changed\n";
    b[second - 1] = U"changed\n";
    int headers = 0;
    for (const auto& l : drain(unified_diff(a, b, {}))) headers += l.starts_with(U"@@");
    EXPECT_EQ(headers, hunks) << second;
  }
  Lines a = numbered(20), b = a;
  b[0] = U"first\n";
  b[19] = U"last\n";
  const auto lines = drain(unified_diff(a, b, {}));
  EXPECT_EQ(lines[2], U"@@ -1,4 +1,4 @@\n");
  EXPECT_EQ(lines.back(), U"+last\n");
}

TEST(TextDiffFormats, ZeroContext) {
  Lines a = numbered(10), b = a;
  b[5] = U"six\n";
  DiffOptions o;
  o.n = 0;
  EXPECT_EQ(drain(unified_diff(a, b, o)), (Lines{U"--- \n", U"+++ \n", U"@@ -6 +6 @@\n", U"-6\n", U"+six\n"}));
  b[7] = U"eight\n";
  int headers = 0;
  for (const auto& l : drain(unified_diff(a, b, o))) headers += l.starts_with(U"@@");
  EXPECT_EQ(headers, 2);
}

TEST(ArgumentChecks, MessagesName) {
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const TypeError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The first two lists are the lines to compare and the third holds the other arguments. A line's
  // message names its type and shows its value, while other arguments are held only to being
  // strings, so an empty string passes.
  EXPECT_EQ(message([] { _check_types({Value(5LL)}, {}, {}); }), "lines to compare must be str, not int (5)");
  EXPECT_EQ(message([] { _check_types({}, {Value(Bytes("b"))}, {}); }),
            "lines to compare must be str, not bytes (b'b')");
  EXPECT_EQ(message([] {
              _check_types({Value(U"a")}, {}, {Value(U""), Value(None{})});
            }),
            "all arguments must be str, not: None");
  EXPECT_EQ(message([] { _check_types({Value(U"a")}, {Value(U"b")}, {Value(U"x")}); }), "no error");
}

TEST(DiffBytes, EveryByteComesBackAndOnlyBytesAreTaken) {
  // The bytes are not valid UTF-8, including in the file name, and each one must still come out
  // unchanged in both content and header.
  const std::vector<Bytes> a = {"same\n", "old \x80\xff\n"}, b = {"same\n", "new \xff\x80\n"};
  BytesDiffOptions o;
  o.fromfile = Bytes("f\xe9");
  auto s = diff_bytes(unified_diff_function(), a, b, o);
  std::vector<Bytes> out;
  Bytes line;
  while (s.next(line)) out.push_back(line);
  EXPECT_EQ(out, (std::vector<Bytes>{"--- f\xe9\n", "+++ \n", "@@ -1,2 +1,2 @@\n", " same\n", "-old \x80\xff\n",
                                     "+new \xff\x80\n"}));

  // One text line among byte lines is rejected on the first pull. The TypeError carries the
  // underlying error nested inside it.
  auto bad = diff_bytes(context_diff_function(), {Value(Bytes("a\n")), Value(U"b\n")}, {});
  try {
    bad.next(line);
    FAIL() << "a text line was taken";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "all arguments must be bytes, not str ('b\\n')");
    EXPECT_THROW(std::rethrow_if_nested(e), TypeError);  // the cause is kept underneath
  }
}

TEST(Laziness, ErrorsComeAtTheFirstPull) {
  auto s = diff_bytes(unified_diff_function(), {Value(1LL)}, {});
  const Lines none;
  // Side 3 is checked only when the stream is pulled, even though the delta is empty.
  auto r = restore(none, Value(3LL));
  Bytes b;
  std::u32string t;
  EXPECT_THROW(s.next(b), TypeError);
  EXPECT_THROW(r.next(t), ValueError);
}

TEST(Restore, ChoiceOfSide) {
  // Lines shorter than their two-character code, "-" and "", are skipped, as is the "? " guide.
  // The bare "  " yields an empty line for both sides.
  const Lines delta = {U"  same\n", U"- old\n", U"? ^\n", U"+ new\n", U"-", U"", U"  "};
  EXPECT_EQ(drain(restore(delta, Value(1LL))), (Lines{U"same\n", U"old\n", U""}));
  EXPECT_EQ(drain(restore(delta, Value(U"2"))), (Lines{U"same\n", U"new\n", U""}));
  // A string choice is read as an integer, so surrounding spaces and a plus sign are accepted.
  EXPECT_EQ(drain(restore(delta, Value(U" +2 "))), (Lines{U"same\n", U"new\n", U""}));

  struct Bad {
    Value which;
    const char* message;
  } bad[] = {
      {Value(3LL), "unknown delta choice (must be 1 or 2): 3"},
      {Value(U"3"), "unknown delta choice (must be 1 or 2): '3'"},
      {Value(U"x"), "invalid literal for int() with base 10: 'x'"},
  };
  const Lines none;
  for (const auto& c : bad) {
    std::u32string line;
    auto s = restore(none, c.which);
    try {
      s.next(line);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Random line lists over a small alphabet, so that lines repeat and nearly match.
Lines random_lines(std::mt19937& rng, int max_lines) {
  // Lists may be empty and lines may be bare newlines. Five characters, including space, tab and a
  // non-ASCII letter, make repeats and near matches common.
  std::uniform_int_distribution<int> count(0, max_lines), len(0, 6), ch(0, 4);
  Lines out(static_cast<std::size_t>(count(rng)));
  for (auto& l : out) {
    for (int k = len(rng); k > 0; --k) l.push_back(U"ab \tя"[ch(rng)]);
    l.push_back(U'\n');
  }
  return out;
}

TEST(Restore, GivesBackBothSidesOfAnyDelta) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    const Lines a = random_lines(rng, 12), b = random_lines(rng, 12);
    // `ndiff` is called again for each side because a stream can be drained only once.
    EXPECT_EQ(drain(restore(ndiff(a, b), Value(1LL))), a);
    EXPECT_EQ(drain(restore(ndiff(a, b), Value(2LL))), b);
  }
}

// GNU patch must accept both formats and turn A into B exactly.
TEST(TextDiffFormats, GnuPatchAppliesThem) {
  namespace fs = std::filesystem;
  // Without the external tool the test is skipped instead of failed.
  if (std::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU patch is not installed";
  Lines source;
  for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses")) {
    if (!entry.is_regular_file()) continue;
    for (auto& l : list_of_lines(utf8_decode(talmir::test::file_bytes(entry.path()))))
      source.push_back(std::move(l));
    // The size is checked after each whole file, so the source may exceed 3000 lines.
    if (source.size() > 3000) break;
  }
  // This guard also keeps every 150-line window below within the source.
  if (source.size() < 200) GTEST_SKIP() << "no real text files found";

  // The process id keeps concurrent runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("talmir-patch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [](const fs::path& p, const Lines& lines) {
    std::ofstream out(p, std::ios::binary);
    for (const auto& l : lines) out << utf8_encode(l);
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    std::uniform_int_distribution<std::size_t> start(0, source.size() - 150);
    const std::size_t s0 = start(rng);
    const auto from = source.begin() + static_cast<std::ptrdiff_t>(s0);
    Lines a(from, from + 150), b = a;
    std::uniform_int_distribution<int> edits(1, 8), what(0, 2);
    // Each round makes one to eight edits: it deletes a line, inserts a line taken from elsewhere
    // in the source, or prefixes a line. Together these give deletions, insertions and changed
    // lines.
    for (int e = edits(rng); e > 0 && !b.empty(); --e) {
      std::uniform_int_distribution<std::size_t> at(0, b.size() - 1);
      const std::size_t k = at(rng);
      switch (what(rng)) {
        case 0:
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        case 1:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(k), source[at(rng) % source.size()]);
          break;
        default:
          b[k] = U"edited: " + b[k];
      }
    }
    for (bool unified : {true, false}) {
      write(dir / "a.txt", a);
      write(dir / "b.txt", b);
      DiffOptions o;
      o.fromfile = U"a.txt";
      o.tofile = U"b.txt";
      // GNU patch refuses zero-context context diffs with a deletion (also GNU diff's own -c0).
      o.n = static_cast<std::size_t>(unified ? round % 4 : 1 + round % 3);
      write(dir / "d.patch", drain(unified ? unified_diff(a, b, o) : context_diff(a, b, o)));
      // `-o` leaves a.txt untouched and sends the patched text to out.txt; the quiet output goes
      // to patch.log for the failure message.
      const std::string cmd = "cd '" + dir.string() + "' && patch -s -o out.txt a.txt d.patch >patch.log 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        FAIL() << "round " << round << (unified ? " unified" : " context") << ": patch refused:\n"
               << talmir::test::file_bytes(dir / "patch.log") << "\n"
               << talmir::test::file_bytes(dir / "d.patch");
      }
      std::string want;
      for (const auto& l : b) want += utf8_encode(l);
      // The patched file must match B byte for byte, including line endings.
      EXPECT_EQ(talmir::test::file_bytes(dir / "out.txt"), want)
          << "round " << round << (unified ? " unified" : " context");
      // Removing the output means the next format cannot pass on a leftover file.
      fs::remove(dir / "out.txt");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talmir::textdiff
