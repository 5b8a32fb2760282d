// The ZIP writer: members stored with DEFLATE, the caller's timestamp, the empty archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/tool_run.hpp"
#include "tests/web/test_support.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

TEST(ZipWriter, EmptyAndLargeMembersRoundTrip) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "строка " + std::to_string(i * 7919 % 1000) + "\n";
  std::tm stamp{};  // 2026-12-17 04:59:48
  stamp.tm_year = 126, stamp.tm_mon = 11, stamp.tm_mday = 17;
  stamp.tm_hour = 4, stamp.tm_min = 59, stamp.tm_sec = 48;
  ZipWriter z(stamp);
  z.add("empty.html", "");
  z.add("big.html", big);
  const std::string archive = z.finish();
  EXPECT_LT(archive.size(), big.size() / 4);  // DEFLATE really packs it
  // The first member's time and date as the format packs them: 04:59:48 and 2026-12-17.
  EXPECT_EQ(archive.substr(10, 4), std::string("\x78\x27\x91\x5D", 4));
  const auto members = webtest::read_zip(archive);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].data, "");
  EXPECT_EQ((*members)[1].data, big);
  EXPECT_TRUE(ZipWriter(stamp).finish().size() == 22);  // an empty archive is its end record alone
}

// Unpackers on Unix read the names in the DOS code page when an archive says it was made on MS-DOS,
// whatever the UTF-8 flag; each of these must list the names byte for byte as they were added,
// duplicates and order kept.
TEST(ZipWriter, UnixUnpackersListTheNamesAsAdded) {
  const std::vector<std::string> names = {"Отчёт_No5_финал.docx.html", "plain.html", "Отчёт_No5_финал.docx.html",
                                          "«ёлка» — №2.html"};
  ZipWriter z(std::tm{});
  for (const auto& n : names) z.add(n, "<p>" + n + "</p>");
  const test::ScratchDir dir("talmir_zip_names");
  const auto file = dir.write("compared.zip", z.finish()).string();
  std::string expected;
  for (const auto& n : names) expected += n + "\n";

  struct Lister {
    const char* name;
    std::string probe, command;
  };
  const Lister listers[] = {
      {"python zipfile", "python3 -c 'import zipfile'",
       "python3 -c 'import sys, zipfile\n"
       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
       "  assert i.create_system == 3 and i.external_attr >> 16 == 0o100644, i\n"
       "  sys.stdout.buffer.write(i.filename.encode() + b\"\\n\")' '" +
           file + "'"},
      {"unzip -Z1", "unzip -v", "LC_ALL=C.UTF-8 unzip -Z1 '" + file + "'"},
  };
  for (const auto& l : listers) {
    if (test::run_command(l.probe + " >/dev/null 2>&1").status != 0) {
      std::printf("%s is not installed: not checked\n", l.name);
      continue;
    }
    const auto r = test::run_command(l.command);
    EXPECT_EQ(r.status, 0) << l.name;
    EXPECT_EQ(r.out, expected) << l.name;
  }
}

}  // namespace
}  // namespace talmir::wsgitest
