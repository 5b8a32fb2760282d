// Whole pages and tables checked byte for byte against expected files written by hand, in this
// process and through `tdiff report` / `tdiff table` in a fresh one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare/htmldiff.hpp"
#include "tests/compare/report_support.hpp"
#include "tests/support/tool_run.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using report_test::read_golden;

// The expected files were written for the first table of a process (prefix value 0).
std::string for_prefix(std::string golden, std::uint64_t n) {
  // For each of the two words, every "from0_" or "to0_" becomes the same word followed by n: with
  // n = 3, "from0_2" reads "from3_2" and "chg_to0__top" reads "chg_to3__top".
  for (const std::string word : {"from", "to"}) {
    const std::string zero = word + "0_", now = word + std::to_string(n) + "_";
    // The search resumes after the inserted text; resuming at p with n = 0 would find the same
    // "from0_" again and never end.
    for (std::size_t p = 0; (p = golden.find(zero, p)) != std::string::npos; p += now.size())
      golden.replace(p, zero.size(), now);
  }
  return golden;
}

// One expected file and the two documents that produce it; the in-process test and the tool test
// both compare against the same file.
struct Golden {
  const char* file;
  std::vector<std::string> from, to;    // file contents, one text per line, "\n" added on reading
  std::vector<std::string> table_args;  // empty: the page of `tdiff report`
};

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> g = {
      {"report_small.html",
       {"alpha  beta  ", "abcd", "gone", "tail & <end> \"q\""},
       {"alpha  beta  ", "abce", "tail & <end> \"q\"", "new\tline"},
       {}},
      {"report_empty.html", {}, {}, {}},
      {"table_context_wrap.html",
       {"l1", "l2", "l3", "gone away", "l5", "l6", "l7", "l8", "x1", "l10"},
       {"l1", "l2", "l3", "l5", "l6", "l7", "l8", "x2", "l10"},
       {"--context", "1", "--wrap", "4", "--fromdesc", "<b>Old</b> file", "--todesc", "New\tfile"}},
  };
  return g;
}

// Adds the newline that write() puts after each line, so the in-process lists hold the same text
// the tool reads back from its files.
Lines to_lines(const std::vector<std::string>& text) {
  Lines out;
  for (const auto& l : text) out.push_back(u32(l) + U"\n");
  return out;
}

TEST(ReportGolden, InProcess) {
  for (const auto& g : goldens()) {
    const std::string expected = read_golden(g.file);
    ASSERT_FALSE(expected.empty()) << g.file;
    const Lines a = to_lines(g.from), b = to_lines(g.to);
    // The prefix counter is shared by the process, and earlier tables have already advanced it, so
    // it is read rather than assumed 0. The table built just below takes n and the second page
    // takes n + 1.
    const std::uint64_t n = HtmlDiff::_default_prefix.load();
    if (g.table_args.empty()) {
      HtmlDiff hd;
      EXPECT_EQ(hd.make_file_utf8(a, b), for_prefix(expected, n)) << g.file;
      HtmlDiff again;
      EXPECT_EQ(utf8_encode(again.make_file(a, b)), for_prefix(expected, n + 1)) << g.file;
    } else {
      // Tab size 8 and wrap at column 4, with the context and numlines that the tool receives as
      // "--context 1 --wrap 4".
      HtmlDiff hd(8, 4);
      EXPECT_EQ(
          utf8_encode(hd.make_table(
              a, b, {.fromdesc = U"<b>Old</b> file", .todesc = U"New\tfile", .context = true, .numlines = 1})),
          for_prefix(expected, n))
          << g.file;
    }
  }
}

// Runs tdiff with the arguments; returns its standard output, or nullopt when it failed.
std::optional<std::string> run_tdiff(const std::vector<std::string>& args, int* status = nullptr) {
  // Each argument goes in single quotes so the shell passes tabs, spaces and angle brackets, as in
  // "<b>Old</b> file", through unchanged; standard error is discarded.
  std::string cmd = "'" + test::tdiff_program().string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  auto run = test::run_command(cmd);
  if (status) *status = run.status;
  if (run.status != 0) return std::nullopt;
  return std::move(run.out);
}

class ReportTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves dir_ empty, which is why TearDown checks it before removing.
    if (!std::filesystem::exists(test::tdiff_program())) GTEST_SKIP() << "tdiff is not built";
    dir_ = std::filesystem::temp_directory_path() / ("talmir_report_tool_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::vector<std::string>& lines) {
    const auto path = (dir_ / name).string();
    // Binary mode writes each '\n' as one byte, so the file holds exactly the lines with a newline
    // after each; a second write under the same name overwrites the first.
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ReportTool, WritesTheGoldenPagesInAFreshProcess) {
  for (const auto& g : goldens()) {
    std::vector<std::string> args;
    if (g.table_args.empty()) {
      args = {"report"};
    } else {
      args = {"table"};
      args.insert(args.end(), g.table_args.begin(), g.table_args.end());
    }
    args.push_back(write("a.txt", g.from));
    args.push_back(write("b.txt", g.to));
    EXPECT_EQ(run_tdiff(args), read_golden(g.file)) << g.file;
  }
}

TEST_F(ReportTool, OptionsMayFollowTheFiles) {
  const auto& g = goldens()[2];
  std::vector<std::string> args = {"table", write("a.txt", g.from), write("b.txt", g.to)};
  args.insert(args.end(), g.table_args.begin(), g.table_args.end());
  EXPECT_EQ(run_tdiff(args), read_golden(g.file));
}

TEST_F(ReportTool, BadArgumentsFail) {
  const auto a = write("a.txt", {"x"});
  // Each of these must fail: too few or too many files, a --context whose value is a file name, a
  // non-numeric --wrap, an unknown option, a table with one file, and a file that does not exist.
  const std::vector<std::vector<std::string>> bad = {
      {"report", a},
      {"report", a, a, a},
      {"table", "--context", a, a},
      {"table", "--wrap", "x", a, a},
      {"table", "--bogus", "1", a, a},
      {"table", a},
      {"report", a, (dir_ / "missing.txt").string()},
  };
  for (const auto& args : bad) {
    int status = 0;
    // Both the absent output and the nonzero status are checked, so a run that prints nothing but
    // exits 0 still fails.
    EXPECT_EQ(run_tdiff(args, &status), std::nullopt) << args.size();
    EXPECT_NE(status, 0);
  }
}

}  // namespace
}  // namespace talmir::textdiff
