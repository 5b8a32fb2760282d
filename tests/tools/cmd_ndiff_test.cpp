// tdiff ndiff as a program: Lists of lines from UTF-8 files, the delta on standard output, and
// status 2 with a one-line message for a file that cannot be read or is not UTF-8.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;

struct ToolRun : talmir::test::ToolRun {
  std::string err;
};

class NdiffTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = talmir::test::tdiff_program();
    if (!fs::exists(tool_)) GTEST_SKIP() << "tdiff is not built";
    dir_ = fs::temp_directory_path() / ("talmir_ndiff_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  ToolRun run(const std::vector<std::string>& args) {
    const auto err = dir_ / "stderr.txt";
    std::string cmd = "'" + tool_.string() + "' ndiff";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + err.string() + "'";
    ToolRun r{talmir::test::run_command(cmd), {}};
    r.err = talmir::test::file_bytes(err);
    return r;
  }
  fs::path tool_, dir_;
};

TEST_F(NdiffTool, WritesTheDeltaOfTwoFiles) {
  // Every line break counts (CR LF once, LS, NEL, FF) and each line gets a line feed.
  const auto a = write("a.txt",
                       "one\r\ntwo\xE2\x80\xA8"
                       "abc\xC2\x85same\x0c");
  const auto b = write("b.txt", "one\n2\nabd\nsame");
  const ToolRun r = run({a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  one\n- two\n+ 2\n- abc\n?   ^\n+ abd\n?   ^\n  same\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run({write("e.txt", ""), write("f.txt", "")}).out, "");
  EXPECT_EQ(run({write("u.txt", "\xD0\xB6\n"), write("v.txt", "\xD0\xB6\xD0\xB0\n")}).out,
            "- \xD0\xB6\n+ \xD0\xB6\xD0\xB0\n?  +\n");
}

TEST_F(NdiffTool, RefusesUnreadableAndInvalidFiles) {
  const auto good = write("good.txt", "x\n");
  const std::vector<std::vector<std::string>> bad = {
      {good, (dir_ / "missing.txt").string()},
      {write("bad.txt", "ok\n\xC0\xAF\n"), good},
      {good, write("half.txt", "\xE2\x82")},
      {good, dir_.string()},
  };
  for (const auto& args : bad) {
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
  }
  EXPECT_EQ(run({good}).status, 1);
}

}  // namespace
