// tdiff's wrong arguments: each one exits 1 with a single line on standard error saying the usage
// or the reason, and writes nothing on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/tool_run.hpp"

namespace talmir {
namespace {

namespace fs = std::filesystem;

// Every case runs tdiff through the shell with standard error sent to a file, then checks for
// status 1, nothing on standard output, and `says` on standard error.
TEST(TdiffArguments, WrongArgumentsExitOneWithALineOnStandardError) {
  const fs::path tool = test::tdiff_program();
  // A build without the tool skips this test instead of failing it.
  if (!fs::exists(tool)) GTEST_SKIP() << "tdiff is not built";
  const test::ScratchDir dir("tdiff_args_test");
  // The input files exist and can be read, so each failure can only come from the arguments.
  const std::string a = dir.write("a.txt", "one\ntwo\n").string();
  const std::string b = dir.write("b.txt", "one\n2\n").string();
  const std::string delta = dir.write("delta.txt", "  one\n- two\n+ 2\n").string();
  // All cases share one file: the shell's 2> redirect truncates it before each run, so it holds
  // only the current case's message.
  const std::string err = dir.write("stderr.txt", "").string();

  struct Case {
    std::vector<std::string> args;
    std::string says;  // a piece of the line on standard error
  };
  // The restore case on missing.txt expects the choice error, not a read failure, so the choice
  // "12" is rejected before the file is opened.
  const Case cases[] = {
      {{"ndiff", a}, "usage: tdiff ndiff A B"},
      {{"report", a, b, a}, "usage: tdiff report A B"},
      {{"table", "--wrap", "x", a, b}, "usage: tdiff table"},
      {{"table", "--bogus", "1", a, b}, "usage: tdiff table"},
      {{"table", a, b, "--context"}, "usage: tdiff table"},
      {{"unified", a}, "usage: tdiff unified A B [-n N]"},
      {{"unified", a, b, "-n", "x"}, "usage: tdiff unified"},
      {{"unified", a, b, "-n", "-1"}, "usage: tdiff unified"},
      {{"unified", a, b, "-n", "3x"}, "usage: tdiff unified"},
      {{"context", a, b, "-n"}, "usage: tdiff context A B [-n N]"},
      {{"context", a, b, "-n", " 3"}, "usage: tdiff context"},
      {{"restore", delta}, "usage: tdiff restore DELTAFILE 1|2"},
      {{"restore", delta, "3"}, "tdiff restore: unknown delta choice (must be 1 or 2): '3'"},
      {{"restore", delta, "0"}, "tdiff restore: unknown delta choice"},
      {{"restore", "missing.txt", "12"}, "tdiff restore: unknown delta choice"},
      {{"restore", delta, "1", "2"}, "usage: tdiff restore"},
      {{"extract"}, "usage: tdiff extract FILE"},
      {{"extract", a, b}, "usage: tdiff extract FILE"},
      {{"compare", a}, "usage: tdiff compare ORIGINAL COMPARED"},
      {{"serve", "127.0.0.1", "0"}, "usage: tdiff serve HOST PORT THREADS"},
      {{"serve", "127.0.0.1", "8080x", "4"}, "tdiff serve: неверный порт «8080x»"},
      {{"serve", "127.0.0.1", "65536", "4"}, "tdiff serve: неверный порт «65536»"},
      {{"serve", "127.0.0.1", "0", "0"}, "tdiff serve: неверное число потоков «0»"},
      {{"serve", "127.0.0.1", "0", "-2"}, "tdiff serve: неверное число потоков «-2»"},
  };
  for (const Case& c : cases) {
    // Single quotes keep each argument whole through the shell, for instance " 3" with its leading
    // space; `shown` is the same command unquoted, for failure messages.
    std::string command = "'" + tool.string() + "'";
    std::string shown = "tdiff";
    for (const auto& arg : c.args) {
      command += " '" + arg + "'";
      shown += " " + arg;
    }
    const test::ToolRun r = test::run_command(command + " 2>'" + err + "'");
    const std::string said = test::file_bytes(err);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // On empty output the one-line check below still holds, because find gives npos and size() - 1
    // wraps to npos, so only this check fails on silence.
    EXPECT_NE(said.find(c.says), std::string::npos) << shown << "\nsaid: " << said;
    // One line: a single line feed, at the end.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << shown << "\nsaid: " << said;
  }
}

// The other statuses stay: an unreadable input is 2, a document without text 3, a server that
// cannot listen where it was told 4 (the arguments are well formed; the address is the trouble).
TEST(TdiffArguments, OtherFailuresKeepTheirStatus) {
  const fs::path tool = test::tdiff_program();
  if (!fs::exists(tool)) GTEST_SKIP() << "tdiff is not built";
  const test::ScratchDir dir("tdiff_status_test");
  const std::string a = dir.write("a.txt", "one\n").string();
  // A path in the scratch folder that is never written, so it cannot be opened.
  const std::string missing = (fs::path(a).parent_path() / "missing.txt").string();
  // A file of zero bytes under a .docx name.
  const std::string empty_doc = dir.write("empty.docx", "").string();
  struct Case {
    std::string args;
    int status;
  };
  // Comparing a file with itself using -n 0 exits 0, so a zero count is accepted. The serve cases
  // use a valid port 0 and four threads, so status 4 comes from the host: a .invalid name that
  // never resolves, or an empty one.
  const Case cases[] = {
      {"unified '" + a + "' '" + missing + "' -n 2", 2},
      {"restore '" + missing + "' 1", 2},
      {"extract '" + empty_doc + "'", 3},
      {"unified '" + a + "' '" + a + "' -n 0", 0},
      {"serve no-such-host.invalid 0 4", 4},
      {"serve '' 0 4", 4},
  };
  // Standard error is dropped; only the status is checked.
  for (const Case& c : cases)
    EXPECT_EQ(test::run_command("'" + tool.string() + "' " + c.args + " 2>/dev/null").status, c.status)
        << c.args;
}

}  // namespace
}  // namespace talmir
