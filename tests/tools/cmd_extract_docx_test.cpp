#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/tool_run.hpp"
#include "tests/support/zip_builder.hpp"

namespace talmir {
namespace {

namespace fs = std::filesystem;

using test::tdiff_extract;
using test::ToolRun;

// The developers' tool picks the .docx or .odt extractor by the extension (any case): the text on
// success, exit status 3 when the extraction fails or gives no text.
TEST(PackageTool, TdiffExtract) {
  const fs::path tool = test::tdiff_program();
  if (!fs::exists(tool)) GTEST_SKIP() << "tdiff is not built";
  const test::ScratchDir dir("package_tool_test");
  const std::string document_xml =
      "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'><w:body>"
      "<w:p><w:r><w:t>Caf\xC3\xA9</w:t></w:r></w:p><w:p><w:r><w:t>end</w:t></w:r></w:p></w:body></w:document>";
  const std::string content_xml =
      "<office:document-content xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0' "
      "xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0'><office:body><text:p>x</text:p>"
      "</office:body></office:document-content>";
  const std::string docx = test::ZipBuilder().add("word/document.xml", document_xml).bytes();
  const std::string odt = test::ZipBuilder().add("content.xml", content_xml).bytes();
  // Empty parts, as some tools write them: the optional ones give nothing, an empty .odt body is
  // no document.
  const std::string docx_empty_parts = test::ZipBuilder()
                                           .add("docProps/core.xml", "")
                                           .add("word/document.xml", document_xml)
                                           .add("word/header1.xml", "")
                                           .bytes();
  const std::string docx_empty_body = test::ZipBuilder().add("word/document.xml", "").bytes();
  const std::string odt_empty_meta =
      test::ZipBuilder().add("content.xml", content_xml).add("meta.xml", "").bytes();
  const std::string odt_empty_body = test::ZipBuilder().add("content.xml", "").add("meta.xml", "").bytes();

  const struct {
    const char* name;
    std::string bytes;
    int status;
    std::string out;
  } cases[] = {
      {"a.docx", docx, 0, "Caf\xC3\xA9\nend"},
      {"b.DOCX", docx, 0, "Caf\xC3\xA9\nend"},
      {"c.odt", odt, 0, "\nx"},
      {"d.docx", "not a zip", 3, ""},
      {"e.odt", "not a zip", 3, ""},
      {"f.odt", docx, 3, ""},  // no content.xml
      {"g.docx", docx_empty_parts, 0, "Caf\xC3\xA9\nend"},
      {"h.docx", docx_empty_body, 0, ""},
      {"i.odt", odt_empty_meta, 0, "\nx"},
      {"j.odt", odt_empty_body, 3, ""},
  };
  for (const auto& c : cases) {
    const ToolRun r = tdiff_extract(tool, dir.write(c.name, c.bytes));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // The reason given for an empty body is the XML's, not a want of memory.
  const fs::path empty_body = dir.write("j.odt", odt_empty_body);
  const ToolRun why =
      test::run_command("'" + tool.string() + "' extract '" + empty_body.string() + "' 2>&1 >/dev/null");
  EXPECT_EQ(why.out, "tdiff extract: " + empty_body.string() + ": no element found: line 1, column 0\n");
}

}  // namespace
}  // namespace talmir
