/*
 * Runs the built tdiff program's extract command on .doc files written to a scratch directory and
 * checks the exit status and output: the text for a valid Word file, and status 3 for bytes that
 * are not a compound file or for a file built with extra flags.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/cfb_builder.hpp"
#include "tests/support/tool_run.hpp"

namespace talmir {
namespace {

namespace fs = std::filesystem;

using test::tdiff_extract;
using test::ToolRun;

// The developers' tool extracts .doc files through doc2text: the text on success, exit status 3
// when there is none.
TEST(DocTool, TdiffExtract) {
  const fs::path tool = test::tdiff_program();
  // Skipping rather than failing lets the suite run where tdiff was not built.
  if (!fs::exists(tool)) GTEST_SKIP() << "tdiff is not built";
  const test::ScratchDir dir("doc_tool_test");

  test::WordBuilder w;
  w.add16(u"Caf\u00E9\r\rend\r");
  const ToolRun ok = tdiff_extract(tool, dir.write("ok.doc", w.build().bytes));
  EXPECT_EQ(ok.status, 0);
  // The output is compared byte for byte, so any change in how the extractor renders the CR marks
  // changes this literal.
  EXPECT_EQ(
      ok.out,
      "Caf\xC3\xA9\n\r\xE2\x80\x8E \xE2\x80\x8E \xE2\x80\x8E \xE2\x80\x8E\xE2\x80\x8E \xE2\x80\x8E\xE2\x80\x8E "
      "\xE2\x80\x8E\xE2\x80\x8E \xE2\x80\x8E\nend");

  EXPECT_EQ(tdiff_extract(tool, dir.write("plain.doc", "not a compound file")).status, 3);
  w.extraFlags = 0x0100;
  // The same builder is reused, so only the extra flags differ from ok.doc, and that alone turns
  // success into status 3.
  EXPECT_EQ(tdiff_extract(tool, dir.write("locked.doc", w.build().bytes)).status, 3);
}

}  // namespace
}  // namespace talmir
